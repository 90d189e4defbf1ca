#pragma once
// A desktop's settings daemon in miniature, for the window tests: owns the X screen's settings
// selection and publishes string settings (the theme name, chiefly) the way a desktop's
// settings daemon does, so that a GTK program on that display sees them, and every change of
// them while it runs, exactly as it would see the desktop's.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace qm::e2e {

class XSettingsDaemon {
 public:
  // Throws when the display cannot be opened or another manager holds the selection.
  explicit XSettingsDaemon(const std::string& display) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) throw std::runtime_error("cannot open display " + display);
    const int screen = DefaultScreen(dpy_);
    const Window root = RootWindow(dpy_, screen);
    selection_ = XInternAtom(dpy_, ("_XSETTINGS_S" + std::to_string(screen)).c_str(), False);
    settings_ = XInternAtom(dpy_, "_XSETTINGS_SETTINGS", False);
    window_ = XCreateSimpleWindow(dpy_, root, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy_, selection_, window_, CurrentTime);
    if (XGetSelectionOwner(dpy_, selection_) != window_) {
      XCloseDisplay(dpy_);
      throw std::runtime_error("another settings manager runs on " + display);
    }
    publish();
    // Clients that started before the manager learn of it from this message on the root window.
    XClientMessageEvent m{};
    m.type = ClientMessage;
    m.window = root;
    m.message_type = XInternAtom(dpy_, "MANAGER", False);
    m.format = 32;
    m.data.l[0] = CurrentTime;
    m.data.l[1] = static_cast<long>(selection_);
    m.data.l[2] = static_cast<long>(window_);
    XSendEvent(dpy_, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&m));
    XFlush(dpy_);
  }

  ~XSettingsDaemon() {
    if (!dpy_) return;
    XDestroyWindow(dpy_, window_);
    XCloseDisplay(dpy_);
  }

  XSettingsDaemon(const XSettingsDaemon&) = delete;
  XSettingsDaemon& operator=(const XSettingsDaemon&) = delete;

  // Sets a string setting ("Net/ThemeName") and publishes the new set at once.
  void set(const std::string& name, const std::string& value) {
    strings_[name] = {value, ++serial_};
    publish();
  }

 private:
  struct Entry {
    std::string value;
    std::uint32_t serial;
  };

  // The settings property: byte order, serial, count, then each setting (type, name, the
  // serial of its last change, value), every field padded to four bytes.
  void publish() {
    std::vector<unsigned char> out;
    auto card32 = [&](std::uint32_t v) {
      unsigned char b[4];
      std::memcpy(b, &v, 4);
      out.insert(out.end(), b, b + 4);
    };
    auto padded = [&](const std::string& s) {
      out.insert(out.end(), s.begin(), s.end());
      while (out.size() % 4) out.push_back(0);
    };
    const std::uint16_t probe = 1;
    const bool lsb = *reinterpret_cast<const unsigned char*>(&probe) == 1;
    out.push_back(lsb ? LSBFirst : MSBFirst);
    out.insert(out.end(), 3, 0);
    card32(serial_);
    card32(static_cast<std::uint32_t>(strings_.size()));
    for (const auto& [name, entry] : strings_) {
      out.push_back(1);  // a string
      out.push_back(0);
      const auto len = static_cast<std::uint16_t>(name.size());
      unsigned char b[2];
      std::memcpy(b, &len, 2);
      out.insert(out.end(), b, b + 2);
      padded(name);
      card32(entry.serial);
      card32(static_cast<std::uint32_t>(entry.value.size()));
      padded(entry.value);
    }
    XChangeProperty(dpy_, window_, settings_, settings_, 8, PropModeReplace, out.data(),
                    static_cast<int>(out.size()));
    XFlush(dpy_);
  }

  Display* dpy_ = nullptr;
  Window window_ = 0;
  Atom selection_ = 0, settings_ = 0;
  std::uint32_t serial_ = 0;
  std::map<std::string, Entry> strings_;
};

}  // namespace qm::e2e
