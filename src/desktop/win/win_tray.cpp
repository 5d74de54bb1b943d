/*
 * Draws the tray with the plain Win32 API: the icon, its popup menu, message boxes and the
 * settings form. ShowAndRun makes a TrayController with this object as its platform, creates a
 * hidden window and runs the message loop. Clicks on the icon reach TrayProc, then ShowMenu, then
 * the controller, which calls back into OpenUrl, Info, Quit or OpenSettings. Both window
 * procedures find their state through GWLP_USERDATA. Stop and Quit post WM_CLOSE, which leads
 * through WM_DESTROY to the end of the loop.
 */
#include "desktop/win/win_tray.h"

// windows.h comes first, the other headers build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <mutex>
#include <utility>
#include <vector>

#include "base/print.h"
#include "desktop/debug.h"
#include "platform/windows_text.h"

namespace ostrel::desktop {

namespace {

using platform::Narrow;
using platform::Widen;

constexpr wchar_t kTrayClass[] = L"OstrelTray";
constexpr wchar_t kFormClass[] = L"OstrelSettingsForm";
// The shell sends this message to the tray window for mouse events on the icon; numbers from
// WM_APP on do not collide with the system's own.
constexpr UINT kIconMessage = WM_APP + 10;
constexpr UINT kIconId = 1;
// The application's icon in the program's resources (ostrel.rc).
constexpr WORD kIconResource = 1;
// Menu commands are the entries' numbers from here on.
constexpr UINT kFirstCommand = 100;

// Control ids must differ from IDOK (1) and IDCANCEL (2), which FormProc looks for in WM_COMMAND.
constexpr int kPortEdit = 201;
constexpr int kOriginsEdit = 202;

HICON LoadAppIcon(int size) {
  HANDLE icon =
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource),
                 IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
  // Else IDI_APPLICATION, in its wide form.
  if (icon == nullptr) return LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
  return static_cast<HICON>(icon);
}

// Copies `text` into a fixed array of the notification data, cut short.
template <size_t N>
void CopyText(wchar_t (&target)[N], const std::string& text) {
  const std::wstring wide = Widen(text);
  // One place is kept for the terminator: szTip has 128, so at most 127 are copied.
  const size_t n = std::min(wide.size(), N - 1);
  wide.copy(target, n);
  target[n] = L'\0';
}

// The reported length may exceed the real one, so the text is cut to the count actually copied,
// which also removes the terminator. A failed call gives an empty string.
std::string WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(std::max(copied, 0)));
  return Narrow(text);
}

}  // namespace

// State shared by the tray's window procedure, its menu and the platform calls. `tray` is null
// until the window exists and again after the loop; `form` is null while no form is open.
// `controller` points to a local variable of ShowAndRun, which clears it after the loop.
struct WinTray::Window {
  WinTray* owner = nullptr;
  TrayController* controller = nullptr;
  std::vector<TrayMenuItem> menu;
  HWND tray = nullptr;
  HWND form = nullptr;
  HICON icon = nullptr;
  UINT taskbar_created = 0;
  NOTIFYICONDATAW data{};
  // Guards `tray` for Stop from other threads.
  std::mutex mutex;

  // Also runs when Explorer has restarted, so the data is built anew each time. It stays in `data`
  // because WM_DESTROY needs the same hWnd and uID to remove the icon.
  void AddIcon() {
    data = NOTIFYICONDATAW{};
    data.cbSize = sizeof(data);
    data.hWnd = tray;
    data.uID = kIconId;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kIconMessage;
    data.hIcon = icon;
    CopyText(data.szTip, owner->translator_.T("SYSTRAY_TOOLTIP"));
    if (!Shell_NotifyIconW(NIM_ADD, &data)) {
      StandardLog("Could not add the tray icon");
    }
  }

  void ShowMenu() {
    HMENU popup = CreatePopupMenu();
    if (popup == nullptr) return;
    for (const TrayMenuItem& item : menu) {
      // Comes before the visibility test, so a separator is drawn even if its own entry is hidden.
      if (item.separator_before) AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
      if (!item.visible) continue;
      // The command follows from the entry's number, not its position, so hidden entries shift
      // nothing: kQuit is 6 and gets 106.
      AppendMenuW(popup, MF_STRING,
                  kFirstCommand + static_cast<UINT>(item.entry),
                  Widen(item.title).c_str());
    }
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only while our window
    // is in the foreground.
    SetForegroundWindow(tray);
    // TPM_RETURNCMD makes the call return the chosen command instead of posting WM_COMMAND; a menu
    // closed without a choice gives 0, which is below kFirstCommand.
    const UINT command = static_cast<UINT>(
        TrackPopupMenu(popup, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY,
                       at.x, at.y, 0, tray, nullptr));
    // This empty message forces a task switch to our window after the menu; without it the next
    // menu may close as soon as it appears.
    PostMessageW(tray, WM_NULL, 0, 0);
    // The popup is released before OnClick, which can stay in a dialog for a long time.
    DestroyMenu(popup);
    if (command >= kFirstCommand && controller != nullptr) {
      controller->OnClick(static_cast<TrayEntry>(command - kFirstCommand));
    }
  }
};

namespace {

// `self` is null for the messages that arrive while CreateWindowExW is still running, because
// ShowAndRun stores the pointer only afterwards; these get the default handling.
LRESULT CALLBACK TrayProc(HWND window, UINT message, WPARAM wparam,
                          LPARAM lparam) {
  auto* self = reinterpret_cast<WinTray::Window*>(
      GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr) {
    if (message == kIconMessage) {
      // No newer icon version is requested with NIM_SETVERSION, so lparam carries the mouse
      // message itself.
      switch (LOWORD(lparam)) {
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
          self->ShowMenu();
          break;
        default:
          break;
      }
      return 0;
    }
    // A failed registration leaves 0, which is also WM_NULL, the message ShowMenu posts; without
    // the first test each menu would add the icon again.
    if (self->taskbar_created != 0 && message == self->taskbar_created) {
      // Explorer started again: the icon must be added again.
      self->AddIcon();
      return 0;
    }
  }
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      if (self != nullptr) {
        Shell_NotifyIconW(NIM_DELETE, &self->data);
        // The form has no owner window, so it does not go away with the tray window and must be
        // destroyed here. Its own WM_DESTROY sets `form` back to null.
        if (self->form != nullptr) DestroyWindow(self->form);
      }
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// The settings form's window: its values go to `on_ok`.
struct Form {
  std::function<void(const ServerFormValues&)> on_ok;
  HWND* slot = nullptr;  // cleared when the form is gone
  // A stock font, which is not deleted with the form.
  HFONT font = nullptr;
};

// From the moment OpenSettings stores the pointer, the window owns its Form, and WM_DESTROY
// deletes it. OK, Cancel and the close box all end there, so none of them frees anything itself.
LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wparam,
                          LPARAM lparam) {
  auto* form =
      reinterpret_cast<Form*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_COMMAND:
      if (form == nullptr) break;
      // Enter and Escape arrive here as IDOK and IDCANCEL too, because the message loop passes the
      // form's messages through IsDialogMessageW.
      if (LOWORD(wparam) == IDOK) {
        const std::string port_text = WindowText(GetDlgItem(window, kPortEdit));
        const std::string origins =
            WindowText(GetDlgItem(window, kOriginsEdit));
        DebugPrint("Form submitted\n");
        Result<int64_t> port = ParseFormPort(port_text);
        if (!port) {
          // The form stays open until the port is a number.
          MessageBeep(MB_ICONWARNING);
          SetFocus(GetDlgItem(window, kPortEdit));
          return 0;
        }
        form->on_ok(ServerFormValues{.port = *port, .origins = origins});
        // The form closes even when storing failed; on_ok has reported that itself.
        DestroyWindow(window);
        return 0;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        DestroyWindow(window);
        return 0;
      }
      break;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      if (form != nullptr) {
        // Clears Window::form, so that the loop stops passing messages to this window and the next
        // OpenSettings builds a new one.
        if (form->slot != nullptr) *form->slot = nullptr;
        // More messages, such as WM_NCDESTROY, follow this one and must find null instead of the
        // deleted Form.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        delete form;
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// A class name can be registered only once per module, so later runs of ShowAndRun reuse the
// classes.
void RegisterClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW tray{};
    tray.cbSize = sizeof(tray);
    tray.lpfnWndProc = TrayProc;
    tray.hInstance = GetModuleHandleW(nullptr);
    tray.lpszClassName = kTrayClass;
    RegisterClassExW(&tray);

    WNDCLASSEXW form{};
    form.cbSize = sizeof(form);
    form.lpfnWndProc = FormProc;
    form.hInstance = GetModuleHandleW(nullptr);
    // IDC_ARROW, in its wide form.
    form.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    // A class background takes a system colour as its index plus one, which keeps index 0 apart
    // from a null brush.
    form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    form.hIcon = LoadAppIcon(32);
    form.hIconSm = LoadAppIcon(16);
    form.lpszClassName = kFormClass;
    RegisterClassExW(&form);
  });
}

// Creates one child of the form. For a child window the menu argument carries its id, by which
// GetDlgItem finds it and WM_COMMAND names it; labels pass -1 because they are not looked up.
HWND Control(HWND parent, const wchar_t* kind, const std::string& text,
             DWORD style, int x, int y, int width, int height, int id,
             HFONT font, DWORD ex_style = 0) {
  HWND control = CreateWindowExW(
      ex_style, kind, Widen(text).c_str(), WS_CHILD | WS_VISIBLE | style, x, y,
      width, height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
      GetModuleHandleW(nullptr), nullptr);
  // Without WM_SETFONT a control draws in the old system font.
  if (control != nullptr && font != nullptr) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  return control;
}

}  // namespace

WinTray::WinTray(lib::Translator& translator, const lib::Updater& updater,
                 TrayOptions options, SettingsEditor* editor)
    : translator_(translator),
      updater_(updater),
      options_(std::move(options)),
      editor_(editor),
      window_(std::make_unique<Window>()) {
  window_->owner = this;
}

// Defined here, where Window is complete, because unique_ptr needs the full type to delete it.
WinTray::~WinTray() = default;

void WinTray::ShowAndRun() {
  if (stop_) return;
  TrayOptions options = options_;
  // Replaces whatever the given options said: Settings is shown only if there is an editor and it
  // is available now.
  options.settings = editor_ != nullptr && editor_->Available();
  TrayController controller(translator_, updater_, options, *this);
  // The start dialogs run before the tray window exists, so their boxes have no owner. A Stop
  // during them finds no window to close, hence the second look at stop_.
  if (!controller.Start() || stop_) return;

  RegisterClasses();
  Window* window = window_.get();
  window->controller = &controller;
  window->menu = controller.Menu();
  window->icon = LoadAppIcon(GetSystemMetrics(SM_CXSMICON));
  window->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  // A hidden top-level window: the notification area and Explorer's
  // restart message reach it.
  HWND tray =
      CreateWindowExW(0, kTrayClass, L"Ostrel Desktop", WS_POPUP, 0, 0, 0, 0,
                      nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (tray == nullptr) {
    StandardLog("Could not create the tray's window");
    return;
  }
  SetWindowLongPtrW(tray, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  {
    std::lock_guard lock(window->mutex);
    window->tray = tray;
  }
  window_->AddIcon();
  controller.OpenConsole();

  // A Stop that came before the window existed is seen here.
  if (stop_) PostMessageW(tray, WM_CLOSE, 0, 0);
  MSG message;
  // GetMessageW returns 0 for WM_QUIT and -1 on an error; "> 0" ends the loop on both.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (window_->form != nullptr && IsDialogMessageW(window_->form, &message)) {
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  {
    // From here on Stop finds null and posts nothing to a handle that is no longer valid.
    std::lock_guard lock(window_->mutex);
    window_->tray = nullptr;
    window_->controller = nullptr;
  }
  DestroyIcon(window_->icon);
}

void WinTray::Stop() {
  // Set before `tray` is read, while ShowAndRun stores `tray` before it reads stop_. Whichever
  // comes first, either the handle is seen here or the flag there, so the request is not lost.
  stop_ = true;
  std::lock_guard lock(window_->mutex);
  // Posted, not destroyed directly, because only the thread that created a window may destroy it.
  if (window_->tray != nullptr) PostMessageW(window_->tray, WM_CLOSE, 0, 0);
}

void WinTray::OpenUrl(const std::string& url) {
  // Only web addresses reach the shell, never a file or a program.
  if (!IsOpenableUrl(url)) {
    DebugPrint("Not opened, not an http or https address: {}\n", url);
    return;
  }
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(
      nullptr, L"open", Widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success with a value above 32; lower ones are error codes.
  if (result <= 32) DebugPrint("Could not open {}\n", url);
}

void WinTray::Info(const std::string& title, const std::string& text) {
  MessageBoxW(window_->tray, Widen(text).c_str(), Widen(title).c_str(),
              MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

// A box that cannot be shown returns 0 and so counts as No.
bool WinTray::Question(const std::string& title, const std::string& text) {
  return MessageBoxW(window_->tray, Widen(text).c_str(), Widen(title).c_str(),
                     MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) == IDYES;
}

void WinTray::Quit() {
  stop_ = true;
  // Posting lets the click that led here finish before the window is destroyed.
  if (window_->tray != nullptr) PostMessageW(window_->tray, WM_CLOSE, 0, 0);
}

void WinTray::OpenSettings() {
  if (editor_ == nullptr || window_->tray == nullptr) return;
  // One form at a time: an open one is brought to the front with whatever has been typed into it.
  if (window_->form != nullptr) {
    ShowWindow(window_->form, SW_SHOWNORMAL);
    SetForegroundWindow(window_->form);
    return;
  }
  Result<ServerFormValues> values = editor_->Current();
  // The form starts from the settings file, never from the running
  // server's settings, which the command line may have changed for this run.
  if (!values) {
    StandardLog(fmt::format("Could not read the settings: {}",
                            values.error().message()));
    Info(translator_.T("SETTINGS_NOT_READ"), values.error().message());
    return;
  }
  auto* form = new Form;
  form->slot = &window_->form;
  form->font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  // Keeps its own copy of the values first shown, since `values` is gone by the time OK is
  // pressed; Store receives both sets.
  form->on_ok = [this, shown = *values](const ServerFormValues& changed) {
    if (Status stored = editor_->Store(shown, changed); !stored) {
      StandardLog(fmt::format("Could not save the settings: {}",
                              stored.error().message()));
      Info(translator_.T("SETTINGS_NOT_SAVED"), stored.error().message());
    }
  };

  constexpr int kWidth = 460;
  constexpr int kHeight = 250;
  HWND window = CreateWindowExW(
      WS_EX_DLGMODALFRAME, kFormClass,
      Widen(translator_.T("PAVIX_WINDOW_TITLE")).c_str(),
      WS_CAPTION | WS_SYSMENU | WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, kWidth,
      kHeight, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    // The pointer was not yet stored in the window, so FormProc cannot have deleted the Form.
    delete form;
    DebugPrint("Could not open the settings form\n");
    return;
  }
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  window_->form = window;
  HFONT font = form->font;
  Control(window, L"STATIC", translator_.T("PAVIX_CONF_TITLE"), SS_CENTER, 16,
          14, kWidth - 40, 20, -1, font);
  Control(window, L"STATIC", translator_.T("PAVIX_CONF_PORT"), 0, 16, 48, 120,
          20, -1, font);
  Control(window, L"EDIT", std::to_string(values->port),
          WS_TABSTOP | ES_AUTOHSCROLL, 140, 46, kWidth - 172, 22, kPortEdit,
          font, WS_EX_CLIENTEDGE);
  Control(window, L"STATIC", translator_.T("PAVIX_CONF_ORIGINS"), 0, 16, 80,
          120, 20, -1, font);
  Control(window, L"EDIT", values->origins, WS_TABSTOP | ES_AUTOHSCROLL, 140,
          78, kWidth - 172, 22, kOriginsEdit, font, WS_EX_CLIENTEDGE);
  // The running server keeps its settings; new ones are read at the next
  // start.
  Control(window, L"STATIC", translator_.T("SETTINGS_NEXT_START"), 0, 16, 114,
          kWidth - 40, 36, -1, font);
  // Creation order is also the Tab order: port, origins, OK, Cancel. With a width of 460, OK spans
  // 248 to 338 and Cancel 346 to 436, ending level with the wide labels (16 + 420).
  Control(window, L"BUTTON", translator_.T("PAVIX_BTN_OK"),
          WS_TABSTOP | BS_DEFPUSHBUTTON, kWidth - 212, kHeight - 80, 90, 28,
          IDOK, font);
  Control(window, L"BUTTON", translator_.T("PAVIX_BTN_CANCEL"),
          WS_TABSTOP | BS_PUSHBUTTON, kWidth - 114, kHeight - 80, 90, 28,
          IDCANCEL, font);
  // The window is created without WS_VISIBLE and shown only now, with its controls in place.
  ShowWindow(window, SW_SHOWNORMAL);
  SetForegroundWindow(window);
  SetFocus(GetDlgItem(window, kPortEdit));
}

}  // namespace ostrel::desktop
