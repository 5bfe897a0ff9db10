/*
 * Opens a target by a way that depends on whether this process is elevated. openForUser packs the
 * elevation state and two callbacks into an OpenWays, and chooseOpen runs at most one of them. The
 * desktop way walks COM interfaces from the shell's window list to an automation object and calls
 * ShellExecute on it; the direct way calls ShellExecuteW in this process.
 */
#include "common/shell_open.h"

#include <exdisp.h>
#include <oleauto.h>
#include <servprov.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shobjidl.h>

#include "common/com_ptr.h"
#include "common/elevation.h"

namespace ombrix {

namespace {

// A VARIANT that frees what it holds.
struct Variant {
    VARIANT v;
    Variant() { VariantInit(&v); }
    explicit Variant(const wchar_t* text) : Variant() {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(text);
    }
    explicit Variant(long number) : Variant() {
        v.vt = VT_I4;
        v.lVal = number;
    }
    ~Variant() { VariantClear(&v); }
    // A copy would hold the same BSTR, and both destructors would free it.
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

template <typename To, typename From>
ComPtr<To> queryInterface(const ComPtr<From>& from) {
    ComPtr<To> to;
    // A null source gives a null result, so callers can query first and test once afterwards.
    if (from) from->QueryInterface(__uuidof(To), to.template putAs<void>());
    return to;
}

// The automation object of the desktop's folder view, which lives in the user's shell process:
// what it opens runs with that process's rights. Null when there is no such desktop.
ComPtr<IShellDispatch2> desktopShell() {
    ComPtr<IShellWindows> windows;
    if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, __uuidof(IShellWindows),
                                windows.putAs<void>())))
        return {};
    Variant none;
    long desktopWindow = 0;
    ComPtr<IDispatch> desktop;
    // Compared with S_OK because SUCCEEDED would also let S_FALSE through, which brings no desktop
    // object.
    if (windows->FindWindowSW(&none.v, &none.v, SWC_DESKTOP, &desktopWindow, SWFO_NEEDDISPATCH, desktop.put()) != S_OK)
        return {};
    auto services = queryInterface<IServiceProvider>(desktop);
    ComPtr<IShellBrowser> browser;
    if (!services || FAILED(services->QueryService(SID_STopLevelBrowser, __uuidof(IShellBrowser), browser.putAs<void>())))
        return {};
    ComPtr<IShellView> view;
    if (FAILED(browser->QueryActiveShellView(view.put())) || !view) return {};
    ComPtr<IDispatch> background;
    if (FAILED(view->GetItemObject(SVGIO_BACKGROUND, __uuidof(IDispatch), background.putAs<void>()))) return {};
    auto folderView = queryInterface<IShellFolderViewDual>(background);
    ComPtr<IDispatch> application;
    if (!folderView || FAILED(folderView->get_Application(application.put()))) return {};
    return queryInterface<IShellDispatch2>(application);
}

bool openThroughDesktopShell(const std::wstring& target) {
    ComPtr<IShellDispatch2> shell = desktopShell();
    if (!shell) return false;
    BSTR file = SysAllocString(target.c_str());
    if (!file) return false;
    Variant none, verb(L"open"), show(static_cast<long>(SW_SHOWNORMAL));
    // The window it opens comes from the shell's process, which may then take the foreground.
    DWORD shellProcess = 0;
    // Must come before the ShellExecute call, while this process can still pass on the foreground
    // right. If there is no shell window the grant is skipped and the open goes ahead.
    if (GetWindowThreadProcessId(GetShellWindow(), &shellProcess)) AllowSetForegroundWindow(shellProcess);
    const HRESULT result = shell->ShellExecute(file, none.v, none.v, verb.v, show.v);
    SysFreeString(file);
    return SUCCEEDED(result);
}

}  // namespace

OpenOutcome chooseOpen(const OpenWays& ways) {
    // An empty callback counts as a way that did not work. With elevated true and a desktop shell
    // that answers false, the result is Refused and direct is not tried.
    if (!ways.elevated) return ways.direct && ways.direct() ? OpenOutcome::Opened : OpenOutcome::Failed;
    return ways.throughDesktopShell && ways.throughDesktopShell() ? OpenOutcome::Opened : OpenOutcome::Refused;
}

OpenOutcome openForUser(const std::wstring& target, HWND owner) {
    OpenWays ways;
    ways.elevated = update::isElevated();
    // Both callbacks capture by reference, which holds because chooseOpen calls them before this
    // function returns.
    ways.throughDesktopShell = [&] { return openThroughDesktopShell(target); };
    ways.direct = [&] {
        // ShellExecuteW returns a number dressed as an HINSTANCE: values above 32 mean success,
        // the rest are error codes.
        return reinterpret_cast<INT_PTR>(ShellExecuteW(owner, L"open", target.c_str(), nullptr, nullptr,
                                                       SW_SHOWNORMAL)) > 32;
    };
    return chooseOpen(ways);
}

std::wstring refusedOpenText(const std::wstring& target) {
    return L"Ombrix runs with administrator rights, and what it opens would run with them too, so it did not open "
           L"this. Open it yourself:\n\n" + target;
}

}  // namespace ombrix
