#pragma once
// A page's own <input type="file">: the engine's "run-file-chooser" is
// answered through the kept Open chooser (KeptFileChoosers.h), shown through
// ModalDialogs like every dialog, so that the engine never makes a chooser
// of its own. Main thread only.

typedef struct _WebKitWebView WebKitWebView;

// The view's file inputs ask through the kept chooser: one or many files as
// the page asks, the page's filter, and an answer on every path (the files
// she chose; a cancel for her cancel, a signal's end or the view gone).
void ConnectPageFileInput(WebKitWebView* pView);
