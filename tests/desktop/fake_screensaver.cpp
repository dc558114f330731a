// A stand-in for the desktop's screensaver service on the bus the test
// started: owns org.freedesktop.ScreenSaver and writes each Inhibit and
// UnInhibit to standard error ("inhibit APP REASON -> COOKIE",
// "uninhibit COOKIE"), then "ready" once it owns the name.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <cstdio>

namespace {

class ScreenSaver : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override {
    return "<interface name=\"org.freedesktop.ScreenSaver\">"
           "<method name=\"Inhibit\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
           "<arg type=\"u\" direction=\"out\"/></method>"
           "<method name=\"UnInhibit\"><arg type=\"u\" direction=\"in\"/></method></interface>";
  }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
    if (m.member() == "Inhibit" && m.arguments().size() == 2) {
      const uint cookie = ++next_;
      std::fprintf(stderr, "inhibit %s %s -> %u\n", m.arguments()[0].toString().toUtf8().constData(),
                  m.arguments()[1].toString().toUtf8().constData(), cookie);
      std::fflush(stderr);
      bus.send(m.createReply(QVariantList{cookie}));
      return true;
    }
    if (m.member() == "UnInhibit" && m.arguments().size() == 1) {
      std::fprintf(stderr, "uninhibit %u\n", m.arguments()[0].toUInt());
      std::fflush(stderr);
      bus.send(m.createReply());
      return true;
    }
    return false;
  }

 private:
  uint next_ = 100;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  ScreenSaver saver;
  if (!bus.isConnected() || !bus.registerVirtualObject("/org/freedesktop/ScreenSaver", &saver) ||
      !bus.registerService("org.freedesktop.ScreenSaver"))
    return 1;
  std::fprintf(stderr, "ready\n");
  std::fflush(stderr);
  return app.exec();
}
