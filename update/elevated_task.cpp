#include "update/elevated_task.h"

#include "common/elevation.h"
#include "common/text.h"
#include "common/win_handle.h"
#include "common/com_ptr.h"
#include "common/error_text.h"

#include <windows.h>
#include <sddl.h>
#include <shellapi.h>
#include <taskschd.h>

#include <vector>

namespace ombrix::update {

namespace {

const wchar_t* const kTaskPrefix = L"Ombrix elevated start (";

// Owns a BSTR.
class Bstr {
public:
    explicit Bstr(const std::wstring& text) : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    Bstr() = default;
    ~Bstr() { SysFreeString(value_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return value_; }
    BSTR* put() {
        SysFreeString(value_);
        value_ = nullptr;
        return &value_;
    }
    std::wstring text() const { return value_ ? std::wstring(value_, SysStringLen(value_)) : std::wstring(); }

private:
    BSTR value_ = nullptr;
};

// Owns a VARIANT.
struct Variant {
    VARIANT value;
    Variant() { VariantInit(&value); }
    explicit Variant(const std::wstring& text) {
        VariantInit(&value);
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    }
    ~Variant() { VariantClear(&value); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

ComPtr<IRegisteredTask> findTask(ITaskFolder* folder, const std::wstring& name) {
    ComPtr<IRegisteredTask> task;
    Bstr path(name);
    if (FAILED(folder->GetTask(path.get(), task.put()))) task.reset();
    return task;
}

}  // namespace

std::runtime_error windowsFailure(const std::wstring& message, std::uint32_t code) {
    return std::runtime_error(toUtf8(message + L": " + windowsErrorText(code)));
}

bool canOfferElevation(std::wstring& reason) {
    if (!isInstalledCopy()) {
        reason = L"Only the copy installed in Program Files can start as administrator. Install Ombrix with its setup.";
        return false;
    }
    HANDLE raw = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        UniqueHandle token(raw);
        TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
        DWORD size = 0;
        if (GetTokenInformation(token.get(), TokenElevationType, &type, sizeof type, &size) &&
            type != TokenElevationTypeDefault)
            return true;
    }
    reason = isElevated() ? L"This Windows account always runs with administrator rights."
                          : L"This needs a Windows account with administrator rights.";
    return false;
}

std::wstring currentUserSid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text) || !text) return {};
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

std::wstring ownExePath() {
    std::vector<wchar_t> buffer(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n >= buffer.size()) return {};  // a cut path would name another program
    return std::wstring(buffer.data(), n);
}

ITaskFolder* connectTaskService() {
    ComPtr<ITaskService> service;
    HRESULT hr = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                  reinterpret_cast<void**>(service.put()));
    if (SUCCEEDED(hr)) {
        Variant none1, none2, none3, none4;
        hr = service->Connect(none1.value, none2.value, none3.value, none4.value);
    }
    ITaskFolder* folder = nullptr;
    if (SUCCEEDED(hr)) {
        Bstr root(L"\\");
        hr = service->GetFolder(root.get(), &folder);
    }
    if (FAILED(hr) || !folder) {
        if (folder) folder->Release();
        throw windowsFailure(L"The Windows Task Scheduler is not available", static_cast<std::uint32_t>(hr));
    }
    return folder;
}

void registerTaskDefinition(const std::wstring& sid, const std::wstring& programPath) {
    ComPtr<ITaskFolder> folder(connectTaskService());
    Bstr name(elevatedTaskName(sid));
    Bstr xml(elevatedTaskXml(sid, programPath));
    Variant user, password, sddl(elevatedTaskSddl(sid));
    ComPtr<IRegisteredTask> task;
    HRESULT hr = folder->RegisterTask(name.get(), xml.get(), TASK_CREATE_OR_UPDATE, user.value, password.value,
                                      TASK_LOGON_INTERACTIVE_TOKEN, sddl.value, task.put());
    if (FAILED(hr))
        throw windowsFailure(L"Windows did not accept the start-up task", static_cast<std::uint32_t>(hr));
}

void registerElevatedTask() {
    std::wstring reason;
    if (!canOfferElevation(reason)) throw std::runtime_error(toUtf8(reason));
    if (!isElevated()) throw std::runtime_error("Administrator rights are needed to turn this on.");
    std::wstring sid = currentUserSid();
    if (sid.empty()) throw std::runtime_error("The Windows account could not be identified.");
    registerTaskDefinition(sid, ownExePath());
}

void removeTaskOf(const std::wstring& sid) {
    ComPtr<ITaskFolder> folder(connectTaskService());
    Bstr name(elevatedTaskName(sid));
    HRESULT hr = folder->DeleteTask(name.get(), 0);
    if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        throw windowsFailure(L"The start-up task could not be removed", static_cast<std::uint32_t>(hr));
}

void removeElevatedTask() {
    std::wstring sid = currentUserSid();
    if (sid.empty()) throw std::runtime_error("The Windows account could not be identified.");
    removeTaskOf(sid);
}

int removeAllElevatedTasks() {
    ComPtr<ITaskFolder> folder(connectTaskService());
    ComPtr<IRegisteredTaskCollection> tasks;
    HRESULT hr = folder->GetTasks(TASK_ENUM_HIDDEN, tasks.put());
    if (FAILED(hr) || !tasks)
        throw windowsFailure(L"The scheduled tasks could not be listed",
                             static_cast<std::uint32_t>(FAILED(hr) ? hr : E_FAIL));
    LONG count = 0;
    if (FAILED(tasks->get_Count(&count))) count = 0;
    const std::wstring prefix = kTaskPrefix;
    std::vector<std::wstring> names;
    for (LONG i = 1; i <= count; ++i) {
        Variant index;
        index.value.vt = VT_I4;
        index.value.lVal = i;
        ComPtr<IRegisteredTask> task;
        if (FAILED(tasks->get_Item(index.value, task.put())) || !task) continue;
        Bstr name;
        if (FAILED(task->get_Name(name.put()))) continue;
        std::wstring text = name.text();
        if (text.size() > prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix)) names.push_back(text);
    }
    int deleted = 0;
    for (const std::wstring& text : names) {
        Bstr name(text);
        if (SUCCEEDED(folder->DeleteTask(name.get(), 0))) ++deleted;
    }
    return deleted;
}

bool runElevatedTask(const std::wstring& argument) {
    try {
        std::wstring sid = currentUserSid();
        if (sid.empty()) return false;
        ComPtr<ITaskFolder> folder(connectTaskService());
        ComPtr<IRegisteredTask> task = findTask(folder.get(), elevatedTaskName(sid));
        if (!task) return false;
        Variant parameter(argument);
        ComPtr<IRunningTask> running;
        return SUCCEEDED(task->Run(parameter.value, running.put()));
    } catch (const std::exception&) {
        return false;
    }
}

std::wstring taskExecPath(IRegisteredTask* task) {
    if (!task) return {};
    ComPtr<ITaskDefinition> definition;
    ComPtr<IActionCollection> actions;
    ComPtr<IAction> action;
    ComPtr<IExecAction> exec;
    Bstr path;
    if (FAILED(task->get_Definition(definition.put())) || !definition) return {};
    if (FAILED(definition->get_Actions(actions.put())) || !actions) return {};
    if (FAILED(actions->get_Item(1, action.put())) || !action) return {};
    if (FAILED(action->QueryInterface(IID_IExecAction, reinterpret_cast<void**>(exec.put()))) || !exec) return {};
    if (FAILED(exec->get_Path(path.put()))) return {};
    std::wstring text = path.text();
    if (text.size() > 1 && text.front() == L'"' && text.back() == L'"') text = text.substr(1, text.size() - 2);
    return text;
}

bool isTaskReady(const std::wstring& sid, const std::wstring& programPath) {
    ComPtr<ITaskFolder> folder(connectTaskService());
    ComPtr<IRegisteredTask> task = findTask(folder.get(), elevatedTaskName(sid));
    VARIANT_BOOL enabled = VARIANT_FALSE;
    if (!task || FAILED(task->get_Enabled(&enabled)) || enabled != VARIANT_TRUE) return false;
    return equalsNoCase(taskExecPath(task.get()), programPath);
}

ElevationStatus elevationStatus() {
    ElevationStatus status;
    status.elevated = isElevated();
    status.canElevate = canOfferElevation(status.reason);
    try {
        std::wstring sid = currentUserSid();
        if (!sid.empty()) status.taskReady = isTaskReady(sid, ownExePath());
    } catch (const std::exception&) {
        status.taskReady = false;
    }
    return status;
}

bool relaunchAsAdmin(const std::wstring& arguments, bool wait, std::uint32_t& error) {
    error = 0;
    const std::wstring program = ownExePath();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = program.c_str();
    info.lpParameters = arguments.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        error = GetLastError();
        return false;
    }
    if (!info.hProcess) return !wait;
    UniqueHandle process(info.hProcess);
    if (!wait) return true;
    DWORD code = 1;
    if (WaitForSingleObject(process.get(), 30000) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.get(), &code) ||
        code != 0) {
        error = ERROR_GEN_FAILURE;
        return false;
    }
    return true;
}

}  // namespace ombrix::update
