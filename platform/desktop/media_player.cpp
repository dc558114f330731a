/*
 * Offers the player on the session bus as an MPRIS media player, so desktop media keys and panels
 * can drive it. Bus calls enter at Object::handleMessage, cross to the UI thread through Dispatch,
 * and become MediaPlayerControl calls and replies in Handle. The other way, UpdateMediaPlayer
 * stores the player's state and signals the properties that changed. Published() holds the one
 * object both ways share. The control is not owned, so WithdrawMediaPlayer must run before it is
 * destroyed.
 */
#include "platform/desktop/media_player.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "platform/desktop/session_bus.h"
#include "platform/win/trace.h"

namespace movra::desktop {
namespace {

constexpr const char* kName = "org.mpris.MediaPlayer2.movraplayer";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// A seek the player could not take now: the caller learns nothing moved.
constexpr const char* kNotNow = "org.freedesktop.DBus.Error.Failed";
constexpr const char* kNotNowText = "the player cannot seek now";

QString Str(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }
std::u16string U16(const QString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size()); }

QString StatusText(PlaybackStatus s) {
  switch (s) {
    case PlaybackStatus::Playing: return "Playing";
    case PlaybackStatus::Paused: return "Paused";
    default: return "Stopped";
  }
}

// Track 7 becomes "/org/movraplayer/track/7". SetPosition compares the caller's id with this path,
// so a request meant for an earlier track is recognised by its different number.
QString TrackPath(const MediaPlayerState& s) {
  return s.location.empty() ? QString(kNoTrack) : QString("/org/movraplayer/track/%1").arg(s.track);
}

QUrl UrlOf(const std::u16string& location) {
  const QString l = Str(location);
  return l.startsWith('/') ? QUrl::fromLocalFile(l) : QUrl(l);
}

// The bus interface counts time in whole microseconds: 1.5 seconds is 1500000. Rounding has no
// useful result for NaN or infinity, so Metadata and PlayerProperties test for those first.
qlonglong Micro(double seconds) { return static_cast<qlonglong>(std::llround(seconds * 1e6)); }

QVariantMap Metadata(const MediaPlayerState& s) {
  QVariantMap m;
  m["mpris:trackid"] = QVariant::fromValue(QDBusObjectPath(TrackPath(s)));
  // With nothing open, the map holds only the "no track" id.
  if (s.location.empty()) return m;
  const QUrl url = UrlOf(s.location);
  m["xesam:url"] = url.toString(QUrl::FullyEncoded);
  m["xesam:title"] = s.title.empty() ? url.toString() : Str(s.title);
  // An unknown, infinite or zero length is left out rather than sent as a number a client would
  // take for real.
  if (s.lengthSeconds && std::isfinite(*s.lengthSeconds) && *s.lengthSeconds > 0)
    m["mpris:length"] = Micro(*s.lengthSeconds);
  return m;
}

// A call queued before the name was given back finds no one.
void Dispatch(const QDBusMessage& m, const QDBusConnection& bus);

class Object : public QDBusVirtualObject {
 public:
  explicit Object(MediaPlayerControl* c) : control(c) {}

  // This text is kept in step by hand with Handle, RootProperties and PlayerProperties. A member
  // added there stays invisible to clients that introspect until it is listed here too.
  QString introspect(const QString&) const override {
    return "<interface name=\"org.mpris.MediaPlayer2\">"
           "<method name=\"Raise\"/><method name=\"Quit\"/>"
           "<property name=\"CanQuit\" type=\"b\" access=\"read\"/>"
           "<property name=\"CanRaise\" type=\"b\" access=\"read\"/>"
           "<property name=\"HasTrackList\" type=\"b\" access=\"read\"/>"
           "<property name=\"Identity\" type=\"s\" access=\"read\"/>"
           "<property name=\"DesktopEntry\" type=\"s\" access=\"read\"/>"
           "<property name=\"SupportedUriSchemes\" type=\"as\" access=\"read\"/>"
           "<property name=\"SupportedMimeTypes\" type=\"as\" access=\"read\"/>"
           "</interface>"
           "<interface name=\"org.mpris.MediaPlayer2.Player\">"
           "<method name=\"Next\"/><method name=\"Previous\"/><method name=\"Pause\"/>"
           "<method name=\"PlayPause\"/><method name=\"Stop\"/><method name=\"Play\"/>"
           "<method name=\"Seek\"><arg name=\"Offset\" type=\"x\" direction=\"in\"/></method>"
           "<method name=\"SetPosition\"><arg name=\"TrackId\" type=\"o\" direction=\"in\"/>"
           "<arg name=\"Position\" type=\"x\" direction=\"in\"/></method>"
           "<method name=\"OpenUri\"><arg name=\"Uri\" type=\"s\" direction=\"in\"/></method>"
           "<signal name=\"Seeked\"><arg name=\"Position\" type=\"x\"/></signal>"
           "<property name=\"PlaybackStatus\" type=\"s\" access=\"read\"/>"
           "<property name=\"Rate\" type=\"d\" access=\"readwrite\"/>"
           "<property name=\"Metadata\" type=\"a{sv}\" access=\"read\"/>"
           "<property name=\"Volume\" type=\"d\" access=\"readwrite\"/>"
           "<property name=\"Position\" type=\"x\" access=\"read\"/>"
           "<property name=\"MinimumRate\" type=\"d\" access=\"read\"/>"
           "<property name=\"MaximumRate\" type=\"d\" access=\"read\"/>"
           "<property name=\"CanGoNext\" type=\"b\" access=\"read\"/>"
           "<property name=\"CanGoPrevious\" type=\"b\" access=\"read\"/>"
           "<property name=\"CanPlay\" type=\"b\" access=\"read\"/>"
           "<property name=\"CanPause\" type=\"b\" access=\"read\"/>"
           "<property name=\"CanSeek\" type=\"b\" access=\"read\"/>"
           "<property name=\"CanControl\" type=\"b\" access=\"read\"/>"
           "</interface>";
  }

  // Qt may hand a call over on its bus thread: the owner is answered on the UI thread.
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
    const QString iface = m.interface();
    // False leaves the message to Qt, which answers it with an error. A call that names no
    // interface ends here as well.
    if (iface != kRoot && iface != kPlayer && iface != kProperties) return false;
    // The message and the connection are copied into the lambda, since it may run after this
    // method has returned. Returning true only says the call was taken; Handle sends the reply.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [m, bus] { Dispatch(m, bus); }, Qt::AutoConnection);
    return true;
  }

  QVariantMap RootProperties() const {
    return {{"CanQuit", true},
            {"CanRaise", true},
            {"HasTrackList", false},
            {"Identity", "MovraPlayer"},
            {"DesktopEntry", "movraplayer"},
            {"SupportedUriSchemes", QStringList{"file", "http", "https"}},
            {"SupportedMimeTypes", QStringList{"video/x-flv"}}};
  }

  // All, or only `only`: the volume and the position are the movie's to tell.
  QVariantMap PlayerProperties(const QString& only = {}) {
    QVariantMap p{{"PlaybackStatus", StatusText(state.status)},
                  {"Rate", 1.0},
                  {"MinimumRate", 1.0},
                  {"MaximumRate", 1.0},
                  {"Metadata", Metadata(state)},
                  {"CanGoNext", false},
                  {"CanGoPrevious", false},
                  {"CanPlay", true},
                  {"CanPause", true},
                  {"CanSeek", true},
                  {"CanControl", true}};
    // Asking for one property, say "Metadata", does not bother the movie for its volume or
    // position. The fixed entries are in the map regardless, so the caller must still pick its own
    // by name.
    if (only.isEmpty() || only == "Volume") p["Volume"] = control ? control->Volume() : state.volume;
    if (only.isEmpty() || only == "Position") {
      const std::optional<double> at = control ? control->PositionSeconds() : std::nullopt;
      // A position that is unknown or not finite is told as 0.
      p["Position"] = Micro(at && std::isfinite(*at) ? *at : 0);
    }
    return p;
  }

  // Each path sends one reply: errors and property calls return early, and commands that succeed
  // fall through to the empty reply at the end.
  void Handle(const QDBusMessage& m, const QDBusConnection& bus) {
    if (!control) return;
    const QString member = m.member();
    const QVariantList a = m.arguments();
    win::Trace("mpris", member.toStdString());
    auto reply = [&](const QVariantList& out = {}) { bus.send(m.createReply(out)); };
    auto fail = [&](const char* error, const char* text) { bus.send(m.createErrorReply(error, text)); };
    if (m.interface() == kProperties) {
      // With no arguments this is an empty string, which the next test turns down as an unknown
      // interface.
      const QString which = a.value(0).toString();
      if (which != kRoot && which != kPlayer)
        return fail("org.freedesktop.DBus.Error.UnknownInterface", "no such interface");
      if (member == "GetAll" && a.size() == 1)
        return reply({which == kRoot ? RootProperties() : PlayerProperties()});
      if (member == "Get" && a.size() == 2) {
        const QString name = a[1].toString();
        const QVariantMap all = which == kRoot ? RootProperties() : PlayerProperties(name);
        if (!all.contains(name)) return fail("org.freedesktop.DBus.Error.UnknownProperty", "no such property");
        // Get must answer with a variant on the wire, hence the extra wrapping; GetAll's map wraps
        // its values by itself.
        return reply({QVariant::fromValue(QDBusVariant(all[name]))});
      }
      if (member == "Set" && a.size() == 3) {
        const QString name = a[1].toString();
        const QVariant value = a[2].value<QDBusVariant>().variant();
        if (which == kPlayer && name == "Volume") {
          bool ok = false;
          const double v = value.toDouble(&ok);
          if (!ok || !std::isfinite(v)) return fail("org.freedesktop.DBus.Error.InvalidArgs", "not a volume");
          // Out-of-range values are pulled in, not refused: 1.7 sets 1.0 and -0.2 sets 0.
          control->SetVolume(std::clamp(v, 0.0, 1.0));
          return reply();
        }
        // Answered as a success so that clients which write the rate do not see an error.
        if (which == kPlayer && name == "Rate") return reply();  // one rate only: left as it is
        return fail("org.freedesktop.DBus.Error.PropertyReadOnly", "read-only property");
      }
      return fail("org.freedesktop.DBus.Error.InvalidArgs", "bad arguments");
    }
    // Play and Pause pass the state wanted, PlayPause passes none. Next and Previous do nothing
    // but still get a normal reply, in line with CanGoNext and CanGoPrevious being false.
    if (member == "Raise") control->Raise();
    else if (member == "Quit") control->Quit();
    else if (member == "PlayPause") control->PlayOrPause(std::nullopt);
    else if (member == "Play") control->PlayOrPause(true);
    else if (member == "Pause") control->PlayOrPause(false);
    else if (member == "Stop") control->Stop();
    else if (member == "Next" || member == "Previous") {
    } else if (member == "Seek" && a.size() == 1) {
      // The offset comes in microseconds and may be negative: -5000000 seeks by -5.0 seconds.
      if (!control->SeekBy(a[0].toLongLong() / 1e6)) return fail(kNotNow, kNotNowText);
    } else if (member == "SetPosition" && a.size() == 2) {
      // Only for the track playing, and only within it; any other position
      // is ignored, as the interface asks.
      const qlonglong to = a[1].toLongLong();
      // The control seeks only by a distance, so the absolute target is measured from here: a
      // target of 90000000 with the movie at 60.5 seconds gives SeekBy(29.5).
      const std::optional<double> at = control->PositionSeconds();
      // The seek stands last in the chain, so it is tried only when every test before it has
      // passed. A failed test falls through to the normal reply; only a refused seek is an error.
      if (a[0].value<QDBusObjectPath>().path() == TrackPath(state) && !state.location.empty() && to >= 0 &&
          (!state.lengthSeconds || to <= Micro(*state.lengthSeconds)) && at &&
          !control->SeekBy(to / 1e6 - *at))
        return fail(kNotNow, kNotNowText);
    } else if (member == "OpenUri" && a.size() == 1) {
      const QUrl url(a[0].toString());
      std::u16string location;
      if (url.isLocalFile()) location = U16(url.toLocalFile());
      else if (url.scheme() == "http" || url.scheme() == "https") location = U16(a[0].toString());
      if (location.empty() || !control->Open(location))
        return fail("org.freedesktop.DBus.Error.InvalidArgs", "cannot play this address");
    } else {
      return fail("org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    }
    reply();
  }

  // Not owned. Null once withdrawn, and Handle then does nothing.
  MediaPlayerControl* control;
  // The state last given to UpdateMediaPlayer; default until its first call.
  MediaPlayerState state;
};

// Holds at most one object; empty means the player is not on the bus.
std::unique_ptr<Object>& Published() {
  static std::unique_ptr<Object> o;
  return o;
}

void Dispatch(const QDBusMessage& m, const QDBusConnection& bus) {
  if (Object* o = Published().get()) o->Handle(m, bus);
}

void Changed(const QVariantMap& changed) {
  QDBusMessage signal = QDBusMessage::createSignal(kPath, kProperties, "PropertiesChanged");
  // The empty last list names properties changed without a value; here the new values are always
  // sent along.
  signal << QString(kPlayer) << changed << QStringList();
  QDBusConnection::sessionBus().send(signal);
}

}  // namespace

bool PublishMediaPlayer(MediaPlayerControl* control) {
  if (Published() || !control || !SessionHasBus()) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  auto o = std::make_unique<Object>(control);
  // The object is registered before the name is claimed, so a client that sees the name appear can
  // call it at once.
  if (!bus.isConnected() || !bus.registerVirtualObject(kPath, o.get())) {
    std::fprintf(stderr, "movraplayer: 会话总线不可用，媒体键无法控制播放器\n");
    return false;
  }
  if (!bus.registerService(kName)) {
    // Taken off the bus again because o is destroyed on return; only after both steps succeed does
    // Published() keep it.
    bus.unregisterObject(kPath);
    std::fprintf(stderr, "movraplayer: 媒体控制名称已被占用，媒体键无法控制此播放器\n");
    return false;
  }
  Published() = std::move(o);
  win::Trace("mpris", "published");
  return true;
}

void UpdateMediaPlayer(const MediaPlayerState& state) {
  Object* o = Published().get();
  // A state given before publishing is dropped, so it has to be given again after
  // PublishMediaPlayer succeeds.
  if (!o) return;
  // The copy is needed because the stored state is replaced before the two are compared. Storing
  // first means a client that reacts to the signal by asking back gets the new values.
  const MediaPlayerState was = o->state;
  o->state = state;
  QVariantMap changed;
  if (was.status != state.status) changed["PlaybackStatus"] = StatusText(state.status);
  // The metadata is one property and is sent whole, even if only the length became known.
  if (was.location != state.location || was.title != state.title || was.track != state.track || was.lengthSeconds != state.lengthSeconds)
    changed["Metadata"] = Metadata(state);
  if (was.volume != state.volume) changed["Volume"] = state.volume;
  if (changed.isEmpty()) return;
  Changed(changed);
  win::Trace("mpris", "changed " + QStringList(changed.keys()).join(',').toStdString());
}

void WithdrawMediaPlayer() {
  if (!Published()) return;
  // Cleared first, so the object can no longer reach the control while it is being taken down. The
  // name and the path are then given up before the object behind them is destroyed.
  Published()->control = nullptr;
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterService(kName);
  bus.unregisterObject(kPath);
  Published().reset();
}

}  // namespace movra::desktop
