#pragma once
// CList: the diagnosis window's two-level result list over a GtkListBox.
// Folder rows (level 0) hold item rows (level 1); the tree of Node mirrors
// the rows, each row carries its node as object data "custom-data".

#include <gtk/gtk.h>

#include <string>
#include <vector>

// The widgets of one row; those a row kind does not have stay null.
struct CustomListItem {
  GtkWidget* image_state = nullptr;
  GtkWidget* label = nullptr;
  GtkWidget* progress_bar = nullptr;
  GtkWidget* button = nullptr;
  GtkWidget* image_expand = nullptr;
};

struct NodeData {
  int level_ = -1;  // 0 folder row, 1 item row
  int testindex_ = -1;  // detection item index; -1 for folders
  bool folder_ = false;
  bool child_visible_ = false;
  bool has_child_ = false;
  std::string text_;
  GtkListBoxRow* list_elment_ = nullptr;
  CustomListItem ListItem_;
};

// Description of a row to add.
struct FriendListItemInfo {
  bool folder = false;
  bool empty = false;  // a folder without children
  int test_index = -1;
  std::string logo;  // resource path of the state icon
  std::string description;
  bool bRepairBtnVisible = false;
};

class Node {
 public:
  Node() = default;
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  NodeData& data() { return data_; }
  int num_children() const { return static_cast<int>(children_.size()); }
  Node* child(int i) const { return children_[i]; }
  Node* parent() const { return parent_; }
  bool has_children() const { return !children_.empty(); }
  // Takes ownership and becomes the child's parent.
  void add_child(Node* child);
  // Detaches the first match; the caller owns it again.
  void remove_child(Node* child);
  // The deepest last descendant, or this node when it has no children.
  Node* get_last_child();
  void set_parent(Node* parent) { parent_ = parent; }

 private:
  std::vector<Node*> children_;
  Node* parent_ = nullptr;
  NodeData data_;
};

class CList {
 public:
  CList();
  ~CList();
  CList(const CList&) = delete;
  CList& operator=(const CList&) = delete;

  // Adds a row under parent (null: the root) and returns its node.
  Node* AddNode(const FriendListItemInfo& item, Node* parent);
  // Removes a row with everything below it; false for null or the root.
  bool RemoveNode(Node* node);
  void RemoveAll();
  void SetChildVisible(Node* node, bool visible);
  // A folder with children, not the root.
  bool CanExpand(Node* node) const;
  bool AddAt(GtkWidget* widget, int iIndex);

  GtkWidget* widget() const { return m_pGtkListBox; }

  Node* root_node_;
  GtkWidget* m_pGtkListBox;
  double m_dfScale;

 private:
  void SetExpandIcon(Node* node);
};
