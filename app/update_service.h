#pragma once
// What the App's update tasks call on the update thread. The program uses the real server of the
// build; tests point the same calls at a loopback server.
#include "update/installer.h"
#include "update/release.h"

#include <functional>
#include <string>

namespace ombrix {

struct UpdateService {
    std::function<update::CheckResult()> check;
    std::function<update::Result(const update::Release&, const update::PercentCallback&)> install;
    std::function<void()> cleanOldDownloads;
    std::string downloadBase;  // the installers' folder on the server, for "setupUrl"
};

// The build's update server and the running program's folders.
UpdateService realUpdateService();

}  // namespace ombrix
