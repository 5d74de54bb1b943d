#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/quit_requests.h"

namespace ostrel::platform {

// A hidden top-level window on a thread of its own receives the session's
// end (WM_QUERYENDSESSION, WM_ENDSESSION) and the console's control events,
// which the handler posts to it; its thread calls the quit function.
struct QuitRequests::State {
  std::function<void()> quit;
  std::thread thread;
  std::atomic<HWND> window{nullptr};
  // Set by the destructor: the program has ended its work.
  HANDLE finished = nullptr;
  HANDLE ready = nullptr;
};

namespace {

constexpr wchar_t kWindowClass[] = L"OstrelQuitRequests";
constexpr UINT kQuitMessage = WM_APP + 1;
// Sent by the destructor: the window goes, and its thread ends.
constexpr UINT kEndMessage = WM_APP + 2;
// How long an ending session or a closing console waits for the program to
// finish its work (Windows itself allows about five to twenty seconds).
constexpr DWORD kEndWaitMs = 10'000;

std::atomic<QuitRequests::State*> current{nullptr};

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam,
                            LPARAM lparam) {
  auto* state = reinterpret_cast<QuitRequests::State*>(
      GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case kQuitMessage:
      if (state != nullptr && state->quit) state->quit();
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wparam != FALSE && state != nullptr) {
        if (state->quit) state->quit();
        // The process ends when this returns: let the program finish first.
        WaitForSingleObject(state->finished, kEndWaitMs);
      }
      return 0;
    case WM_CLOSE:
      // Another program asks this one to close, as `taskkill` without /F
      // and installers do.
      if (state != nullptr && state->quit) state->quit();
      return 0;
    case kEndMessage:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
  QuitRequests::State* state = current.load();
  if (state == nullptr) return FALSE;
  // The handler runs on a thread of its own: without the window the quit
  // function runs here.
  if (const HWND window = state->window.load(); window != nullptr) {
    PostMessageW(window, kQuitMessage, 0, 0);
  } else if (state->quit) {
    state->quit();
  }
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT ||
      type == CTRL_SHUTDOWN_EVENT) {
    // The process ends when this returns.
    WaitForSingleObject(state->finished, kEndWaitMs);
  }
  return TRUE;
}

void RunWindow(QuitRequests::State* state) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kWindowClass;
  RegisterClassExW(&window_class);
  // A top-level window (not message-only), so that the session's end
  // reaches it; it is never shown.
  HWND window =
      CreateWindowExW(0, kWindowClass, L"Ostrel Desktop", WS_POPUP, 0, 0, 0, 0,
                      nullptr, nullptr, window_class.hInstance, nullptr);
  if (window != nullptr) {
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  }
  state->window.store(window);
  SetEvent(state->ready);
  if (window == nullptr) return;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

QuitRequests::QuitRequests(std::function<void()> quit)
    : state_(std::make_unique<State>()) {
  state_->quit = std::move(quit);
  state_->finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  state_->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  state_->thread = std::thread(RunWindow, state_.get());
  WaitForSingleObject(state_->ready, INFINITE);
  current.store(state_.get());
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

QuitRequests::~QuitRequests() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  current.store(nullptr);
  SetEvent(state_->finished);
  if (const HWND window = state_->window.load(); window != nullptr) {
    PostMessageW(window, kEndMessage, 0, 0);
  }
  state_->thread.join();
  CloseHandle(state_->finished);
  CloseHandle(state_->ready);
}

}  // namespace ostrel::platform
