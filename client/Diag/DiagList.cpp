/*
 * Keeps a tree of nodes and the rows of a flat list box in step, so that the box looks like
 * folders with items beneath them. AddNode builds a row, works out its place from the tree and
 * links the node last; RemoveNode takes row and node away together, children first. Folding only
 * hides or shows rows, so their indexes don't change. Rows point back to their nodes, so they
 * should be removed through this class and not through GTK directly.
 */
#include "DiagList.h"

#include <algorithm>
#include <cstdio>

#include "ScreenResolution.h"

namespace {

const char kExpandedIcon[] = "/res/skin/label/label_list_icon_b.png";
const char kCollapsedIcon[] = "/res/skin/label/label_list_icon_a.png";

// A resource image scaled to a square of nSize pixels; null when missing.
GdkPixbuf* ScaledResource(const char* pszPath, int nSize) {
  GdkPixbuf* pOriginal = gdk_pixbuf_new_from_resource(pszPath, nullptr);
  if (pOriginal == nullptr) return nullptr;
  // Both sides become nSize, so an image that isn't square is distorted. The result is a new
  // pixbuf the caller must release.
  GdkPixbuf* pScaled = gdk_pixbuf_scale_simple(pOriginal, nSize, nSize, GDK_INTERP_BILINEAR);
  g_object_unref(pOriginal);
  return pScaled;
}

// A missing resource leaves the image as it was. The image takes its own reference, so the local
// one is dropped.
void SetImage(GtkWidget* pImage, const char* pszPath, int nSize) {
  GdkPixbuf* pPixbuf = ScaledResource(pszPath, nSize);
  if (pPixbuf == nullptr) return;
  gtk_image_set_from_pixbuf(GTK_IMAGE(pImage), pPixbuf);
  g_object_unref(pPixbuf);
}

}  // namespace

// Frees the whole subtree but no row; RemoveNode destroys the rows before it deletes a node.
Node::~Node() {
  for (Node* pChild : children_) delete pChild;
}

void Node::add_child(Node* child) {
  child->set_parent(this);
  children_.push_back(child);
}

void Node::remove_child(Node* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return;
  children_.erase(it);
  child->set_parent(nullptr);
}

Node* Node::get_last_child() {
  Node* pNode = this;
  while (pNode->has_children()) pNode = pNode->children_.back();
  return pNode;
}

CList::CList() : root_node_(new Node()), m_pGtkListBox(gtk_list_box_new()) {
  m_dfScale = UseLargeResources(ScreenDpi()) ? 1.5 : 1.0;
  // Turns the floating reference into an owned one, so the pointer stays valid until the
  // destructor even if the parent container goes first.
  g_object_ref_sink(m_pGtkListBox);
  NodeData& root = root_node_->data();
  // Level -1 puts rows added under the root at level 0, and the visible flag keeps those rows from
  // being hidden by AddNode.
  root.level_ = -1;
  root.child_visible_ = true;
  root.has_child_ = true;
}

CList::~CList() {
  // Needs both the root and the list box, so it comes before either is released.
  RemoveAll();
  delete root_node_;
  gtk_widget_destroy(m_pGtkListBox);
  g_object_unref(m_pGtkListBox);
}

Node* CList::AddNode(const FriendListItemInfo& item, Node* parent) {
  if (parent == nullptr) parent = root_node_;
  auto* pNode = new Node();
  NodeData& data = pNode->data();
  data.level_ = parent->data().level_ + 1;
  // Taken from the description, not counted: a folder gets its expand icon before its first item
  // arrives.
  data.has_child_ = item.folder && !item.empty;
  data.folder_ = item.folder;
  // Folder rows start unfolded, so items added to them show at once.
  data.child_visible_ = data.level_ == 0;
  data.testindex_ = item.test_index;
  data.text_ = item.description;

  CustomListItem& widgets = data.ListItem_;
  GtkWidget* pBox = nullptr;
  if (data.level_ == 0) {
    pBox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    widgets.label = gtk_label_new(item.description.c_str());
    gtk_widget_set_halign(widgets.label, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(pBox), widgets.label, TRUE, TRUE, 0);
    widgets.image_expand = gtk_image_new();
    gtk_widget_set_halign(widgets.image_expand, GTK_ALIGN_END);
    gtk_widget_set_valign(widgets.image_expand, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_end(widgets.image_expand, 10);
    gtk_box_pack_start(GTK_BOX(pBox), widgets.image_expand, FALSE, FALSE, 0);
  } else if (data.level_ == 1) {
    pBox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(pBox), "list");
    widgets.image_state = gtk_image_new();
    gtk_widget_set_margin_start(widgets.image_state, 20);
    gtk_widget_set_valign(widgets.image_state, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(pBox), widgets.image_state, FALSE, FALSE, 0);
    widgets.label = gtk_label_new(item.description.c_str());
    gtk_widget_set_halign(widgets.label, GTK_ALIGN_START);
    gtk_widget_set_margin_end(widgets.label, 20);
    gtk_label_set_xalign(GTK_LABEL(widgets.label), 0.0f);
    gtk_box_pack_start(GTK_BOX(pBox), widgets.label, TRUE, TRUE, 0);
    widgets.progress_bar = gtk_progress_bar_new();
    gtk_widget_set_valign(widgets.progress_bar, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_end(widgets.progress_bar, 20);
    gtk_box_pack_end(GTK_BOX(pBox), widgets.progress_bar, FALSE, FALSE, 0);
    widgets.button = gtk_button_new_with_label("修复");
    gtk_style_context_add_class(gtk_widget_get_style_context(widgets.button), "btn_repair");
    gtk_widget_set_margin_end(widgets.button, 20);
    gtk_box_pack_end(GTK_BOX(pBox), widgets.button, FALSE, FALSE, 0);
  }
  // Levels below 1 have no row design; such a node lives in the tree alone, with a null
  // list_elment_.
  if (pBox == nullptr) {
    parent->add_child(pNode);
    return pNode;
  }
  gtk_widget_show_all(pBox);
  // Must follow show_all, which would make the button visible again.
  if (widgets.button != nullptr) gtk_widget_set_visible(widgets.button, item.bRepairBtnVisible);
  if (!item.folder && !item.logo.empty() && widgets.image_state != nullptr)
    SetImage(widgets.image_state, item.logo.c_str(), static_cast<int>(16 * m_dfScale));

  // Below the parent's deepest last descendant, or right after the parent.
  int nPosition = 0;
  // The new node isn't linked yet, or it would be found as its own predecessor. A folder at row 3
  // with items at 4 and 5 puts the next item at 6; without items, at 4. Hidden rows count too.
  Node* pAfter = parent->has_children() ? parent->get_last_child() : parent;
  if (pAfter->data().list_elment_ != nullptr)
    nPosition = gtk_list_box_row_get_index(pAfter->data().list_elment_) + 1;
  if (!AddAt(pBox, nPosition)) printf("插入节点失败\n");
  // The list box wraps a plain widget in a row of its own, so the box's parent is that row.
  data.list_elment_ = GTK_LIST_BOX_ROW(gtk_widget_get_parent(pBox));
  g_object_set_data(G_OBJECT(data.list_elment_), "custom-data", pNode);

  if (data.has_child_) SetExpandIcon(pNode);
  const NodeData& parentData = parent->data();
  // The root has no row and counts as shown. A folded or hidden parent hides the new row, so show
  // a folder before adding to it.
  const bool bParentShown =
      parentData.list_elment_ == nullptr || gtk_widget_get_visible(GTK_WIDGET(parentData.list_elment_));
  if (!parentData.child_visible_ || !bParentShown) gtk_widget_hide(GTK_WIDGET(data.list_elment_));
  // show_all made the bar visible as well; a new item starts without it.
  if (widgets.progress_bar != nullptr) gtk_widget_hide(widgets.progress_bar);
  parent->add_child(pNode);
  return pNode;
}

bool CList::AddAt(GtkWidget* widget, int iIndex) {
  // GTK would take -1 as "append"; here a negative index is refused.
  if (widget == nullptr || iIndex < 0) return false;
  gtk_list_box_insert(GTK_LIST_BOX(m_pGtkListBox), widget, iIndex);
  return gtk_widget_get_parent(widget) != nullptr;
}

// Each recursive call unlinks one child from this node, which is what ends the loop. Afterwards
// all pointers to the node or its descendants are dangling.
bool CList::RemoveNode(Node* node) {
  if (node == nullptr || node == root_node_) return false;
  while (node->has_children()) RemoveNode(node->child(node->num_children() - 1));
  // The row goes before its node, so its "custom-data" never points to freed memory.
  if (node->data().list_elment_ != nullptr) gtk_widget_destroy(GTK_WIDGET(node->data().list_elment_));
  if (node->parent() != nullptr) node->parent()->remove_child(node);
  delete node;
  return true;
}

void CList::RemoveAll() {
  while (root_node_->has_children()) RemoveNode(root_node_->child(root_node_->num_children() - 1));
  NodeData& root = root_node_->data();
  // The root survives and gets the same values as in the constructor, so the list can be filled
  // again.
  root = NodeData();
  root.level_ = -1;
  root.child_visible_ = true;
  root.has_child_ = true;
}

bool CList::CanExpand(Node* node) const {
  // Tests the real children, not has_child_, so a folder announced as filled but still empty can't
  // be toggled.
  return node != nullptr && node != root_node_ && node->data().folder_ && node->has_children();
}

// Changes only the direct children, which is enough for two levels. A folder without children
// still stores the state, and AddNode applies it to rows added later.
void CList::SetChildVisible(Node* node, bool visible) {
  if (node == nullptr || node == root_node_ || node->data().child_visible_ == visible) return;
  node->data().child_visible_ = visible;
  if (!node->has_children()) return;
  SetExpandIcon(node);
  for (int i = 0; i < node->num_children(); ++i) {
    GtkListBoxRow* pRow = node->child(i)->data().list_elment_;
    if (pRow != nullptr) gtk_widget_set_visible(GTK_WIDGET(pRow), visible);
  }
}

void CList::SetExpandIcon(Node* node) {
  GtkWidget* pImage = node->data().ListItem_.image_expand;
  if (pImage == nullptr) return;
  // At scale 1.5 the size is 13.5, cut to 13 pixels.
  SetImage(pImage, node->data().child_visible_ ? kExpandedIcon : kCollapsedIcon, static_cast<int>(9 * m_dfScale));
}
