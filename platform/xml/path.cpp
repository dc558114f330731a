// The location paths the host uses: a chain of element names, anchored at
// the root ("/"), anywhere in the document ("//") or at the context node.
// A node matches when its own name and its ancestors' names spell the chain;
// scanning candidates in document order yields the first match.
#include <vector>

#include "platform/xml/node.h"

namespace movra::xml::detail {
namespace {

enum class Anchor { Root, Anywhere, Context };

struct Path {
  Anchor anchor = Anchor::Context;
  std::vector<std::u16string_view> steps;
};

Path ParsePath(std::u16string_view text) {
  Path p;
  if (text.starts_with(u"//")) {
    p.anchor = Anchor::Anywhere;
    text.remove_prefix(2);
  } else if (text.starts_with(u"/")) {
    p.anchor = Anchor::Root;
    text.remove_prefix(1);
  }
  while (true) {
    const std::size_t slash = text.find(u'/');
    const std::u16string_view step = text.substr(0, slash);
    if (!IsXmlName(step, false)) throw CComError(E_INVALIDARG);
    p.steps.push_back(step);
    if (slash == std::u16string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return p;
}

bool Matches(const Node& candidate, const Path& path, const Node& base) {
  const Node* n = &candidate;
  for (std::size_t i = path.steps.size(); i-- > 0;) {
    if (n == nullptr || n->type != NodeType::Element || n->name != path.steps[i]) return false;
    if (i > 0) n = n->parent;
  }
  return path.anchor == Anchor::Anywhere || n->parent == &base;
}

}  // namespace

std::shared_ptr<Node> SelectSingle(const Node& context, std::u16string_view text) {
  const Path path = ParsePath(text);
  const Node* base = &context;
  if (path.anchor != Anchor::Context) {
    while (base->parent != nullptr) base = base->parent;
  }
  // Depth-first over the elements below base, in document order.
  std::vector<const std::shared_ptr<Node>*> stack;
  for (auto it = base->children.rbegin(); it != base->children.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    const std::shared_ptr<Node>& n = *stack.back();
    stack.pop_back();
    if (n->type != NodeType::Element) continue;
    if (Matches(*n, path, *base)) return n;
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(&*it);
  }
  return nullptr;
}

}  // namespace movra::xml::detail
