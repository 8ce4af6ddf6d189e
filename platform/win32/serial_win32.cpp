#include "platform/win32/serial_win32.h"

#include <cstdio>
#include <optional>

#include "platform/win32/url_ports_win32.h"

namespace tolvex {
namespace {

class Win32SerialPort : public SerialPort {
 public:
  Win32SerialPort(HANDLE handle, const COMMTIMEOUTS& saved) : handle_(handle), saved_(saved) {}

  ~Win32SerialPort() override {
    // Neither result matters: the port is given up either way.
    SetCommTimeouts(handle_, &saved_);
    CloseHandle(handle_);
  }

  int ReadByte(uint8_t& byte) override {
    if (held_) {
      byte = *held_;
      held_.reset();
      return 1;
    }
    DWORD read = 0;
    // Only the count is looked at: a failed read is a read that found
    // nothing. Clearing the error lets the next read work, should the port
    // still abort on errors.
    if (!ReadFile(handle_, &byte, 1, &read, nullptr)) {
      DWORD errors = 0;
      ClearCommError(handle_, &errors, nullptr);
    }
    return read == 1 ? 1 : 0;
  }

  // One read of one byte with the whole time as its total time-out: the
  // driver completes it when the byte comes, and the byte is held for the
  // next ReadByte. The 1 ms time-out of ReadByte is put back afterwards.
  bool WaitReadable(uint32_t timeout_ms) override {
    if (held_) return true;
    COMMTIMEOUTS wait = WorkTimeouts();
    if (timeout_ms == 0) {
      // Zero totals alone would mean no time-out at all; this returns at once.
      wait.ReadIntervalTimeout = MAXDWORD;
      wait.ReadTotalTimeoutConstant = 0;
    } else {
      wait.ReadTotalTimeoutConstant = timeout_ms;
    }
    const DWORD start = GetTickCount();
    uint8_t byte = 0;
    DWORD read = 0;
    const bool set = SetCommTimeouts(handle_, &wait);
    const bool ok = set && ReadFile(handle_, &byte, 1, &read, nullptr);
    if (set) {
      COMMTIMEOUTS work = WorkTimeouts();
      SetCommTimeouts(handle_, &work);
    }
    if (ok && read == 1) {
      held_ = byte;
      return true;
    }
    if (!ok) {
      DWORD errors = 0;
      ClearCommError(handle_, &errors, nullptr);
    }
    // A port that fails at once (gone, or its time-outs refused) still takes
    // the whole time.
    const DWORD spent = GetTickCount() - start;
    if (spent < timeout_ms) Sleep(timeout_ms - spent);
    return false;
  }

  void Write(const uint8_t* data, size_t count) override {
    DWORD written = 0;
    WriteFile(handle_, data, DWORD(count), &written, nullptr);
    // The reply time limit counts from the end of the request on the wire.
    // A port driver completes the write about then; Wine on a pseudo-
    // terminal completes it at once, and the flush (tcdrain there) waits
    // until the other side has taken the bytes.
    FlushFileBuffers(handle_);
  }

  void DiscardInput() override {
    held_.reset();
    PurgeComm(handle_, PURGE_RXCLEAR);
  }

  HANDLE Handle() const { return handle_; }

 private:
  HANDLE handle_;
  COMMTIMEOUTS saved_;
  std::optional<uint8_t> held_;  // taken by a wait, not yet read
};

}  // namespace

HANDLE NativeHandle(SerialPort& port) {
  auto* win32 = dynamic_cast<Win32SerialPort*>(&port);
  return win32 ? win32->Handle() : INVALID_HANDLE_VALUE;
}

std::string ComDeviceName(int number) {
  return "\\\\.\\COM" + std::to_string(number);
}

COMMTIMEOUTS WorkTimeouts() {
  COMMTIMEOUTS t{};  // ReadIntervalTimeout stays 0: no interval time-out
  t.ReadTotalTimeoutMultiplier = 0;
  t.ReadTotalTimeoutConstant = 1;
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = 0;
  return t;
}

DCB WorkState(const DCB& found, const std::string& settings) {
  DCB dcb = found;
  BuildCommDCBA(settings.c_str(), &dcb);
  // Left set by another program, every read would fail after one framing
  // or parity error (likely while a scan tries wrong settings) until the
  // error is cleared.
  dcb.fAbortOnError = FALSE;
  return dcb;
}

std::unique_ptr<SerialPort> OpenComDevice(const std::string& name, const std::string& settings) {
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;

  COMMTIMEOUTS saved{};
  GetCommTimeouts(h, &saved);
  COMMTIMEOUTS work = WorkTimeouts();
  SetCommTimeouts(h, &work);

  // A mode text the platform cannot read leaves the state as it was; the
  // port opens all the same and the exchanges that follow tell.
  DCB dcb{};
  dcb.DCBlength = sizeof(dcb);
  GetCommState(h, &dcb);
  dcb = WorkState(dcb, settings);
  SetCommState(h, &dcb);
  return std::make_unique<Win32SerialPort>(h, saved);
}

std::unique_ptr<SerialPort> Win32SerialPorts::Open(int number, const std::string& settings) {
  if (number < 1) return nullptr;  // "COM0" names no port; "COM-1" no name at all
  const UrlPortEntry entry = LookUpUrlPort(number);
  if (entry.path.empty()) return OpenComDevice(ComDeviceName(number), settings);
  return servers_.Open(entry.url, entry.problem, settings);
}

}  // namespace tolvex
