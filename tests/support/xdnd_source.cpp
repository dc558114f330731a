/*
 * Plays the source side of one XDND drag over a private connection. It creates a small window,
 * makes it owner of the drag selection, announces itself to the target and points at the target's
 * middle. One event loop then reacts to what comes back: an accepting status leads to the drop, a
 * selection request is answered with the URI list, and the finished message ends the exchange.
 * Ownership has to be taken before the target first hears of the drag, since the target may ask
 * for the data from then on.
 */
#include "tests/support/xdnd_source.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace movra::test {
namespace {

// Costs one round trip per name. The 0 lets the server create an atom it does not know yet;
// without a reply the result is XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
  std::free(r);
  return a;
}

// With an empty event mask the server delivers the message to the client that created the window.
// The flush matters because xcb only buffers requests.
void Send(xcb_connection_t* c, xcb_window_t to, xcb_atom_t type, uint32_t l0, uint32_t l1, uint32_t l2, uint32_t l3,
          uint32_t l4) {
  xcb_client_message_event_t e{};
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = to;
  e.type = type;
  e.data.data32[0] = l0;
  e.data.data32[1] = l1;
  e.data.data32[2] = l2;
  e.data.data32[3] = l3;
  e.data.data32[4] = l4;
  xcb_send_event(c, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
  xcb_flush(c);
}

}  // namespace

bool XdndDrop(const std::string& display, unsigned long target_id, const std::string& uri_list, std::string* why) {
  std::string ignored;
  std::string& out = why ? *why : ignored;
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  // Disconnects on every return below, which also removes the source window and its selection
  // ownership. xcb wants a failed connection disconnected too.
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> hold(c, xcb_disconnect);
  if (xcb_connection_has_error(c)) return out = "no display", false;
  const auto target = static_cast<xcb_window_t>(target_id);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t source = xcb_generate_id(c);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, source, screen->root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  const xcb_atom_t selection = Atom(c, "XdndSelection"), uri_type = Atom(c, "text/uri-list");
  const xcb_atom_t enter = Atom(c, "XdndEnter"), position = Atom(c, "XdndPosition"), status = Atom(c, "XdndStatus"),
                   drop = Atom(c, "XdndDrop"), finished = Atom(c, "XdndFinished"), leave = Atom(c, "XdndLeave"),
                   copy = Atom(c, "XdndActionCopy");
  xcb_set_selection_owner(c, source, selection, XCB_CURRENT_TIME);
  // The middle of the target, in root coordinates.
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, target), nullptr);
  if (!g) return out = "no such window", false;
  xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, target, screen->root, static_cast<int16_t>(g->width / 2),
                                   static_cast<int16_t>(g->height / 2)),
      nullptr);
  std::free(g);
  if (!t) return out = "no position", false;
  // Root x goes in the high 16 bits and y in the low: 300, 200 becomes 300 * 65536 + 200 =
  // 19661000. Going through uint16_t keeps a negative y from spilling its sign bits into x.
  const uint32_t at = (static_cast<uint32_t>(static_cast<uint16_t>(t->dst_x)) << 16) | static_cast<uint16_t>(t->dst_y);
  std::free(t);
  // The top byte carries protocol version 5; the clear lowest bit says that the types are all in
  // this message.
  Send(c, target, enter, source, 5u << 24, uri_type, 0, 0);
  Send(c, target, position, source, 0, at, XCB_CURRENT_TIME, copy);

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool dropped = false;
  while (std::chrono::steady_clock::now() < end) {
    xcb_generic_event_t* ev = xcb_poll_for_event(c);
    if (!ev) {
      if (xcb_connection_has_error(c)) return out = "connection lost", false;
      pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&p, 1, 50);
      continue;
    }
    std::unique_ptr<xcb_generic_event_t, void (*)(void*)> own(ev, std::free);
    // Drops the bit that marks events sent by another client, so 161 reads as 33, a client
    // message.
    const uint8_t type = ev->response_type & 0x7F;
    if (type == XCB_CLIENT_MESSAGE) {
      const auto* m = reinterpret_cast<xcb_client_message_event_t*>(ev);
      // Later statuses are ignored once dropped, or each would send another drop.
      if (m->type == status && !dropped) {
        if ((m->data.data32[1] & 1) == 0) {
          Send(c, target, leave, source, 0, 0, 0, 0);
          return out = "refused", false;
        }
        Send(c, target, drop, source, 0, XCB_CURRENT_TIME, 0, 0);
        dropped = true;
      } else if (m->type == finished) {
        return out = "finished", true;
      }
    } else if (type == XCB_SELECTION_REQUEST) {
      const auto* r = reinterpret_cast<xcb_selection_request_event_t*>(ev);
      xcb_selection_notify_event_t n{};
      n.response_type = XCB_SELECTION_NOTIFY;
      n.time = r->time;
      n.requestor = r->requestor;
      n.selection = r->selection;
      n.target = r->target;
      // Any other type is refused by this default, yet still answered, so the requestor need not
      // wait.
      n.property = XCB_ATOM_NONE;
      if (r->target == uri_type) {
        const xcb_atom_t prop = r->property != XCB_ATOM_NONE ? r->property : r->target;
        // The data must be in place before the notify tells the requestor to fetch it.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, prop, uri_type, 8,
                            static_cast<uint32_t>(uri_list.size()), uri_list.data());
        n.property = prop;
      }
      xcb_send_event(c, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
      xcb_flush(c);
    }
  }
  return out = dropped ? "no XdndFinished" : "no XdndStatus", false;
}

}  // namespace movra::test
