/*
 * Fills an UpdateService with calls into the update namespace and the build's download address, so
 * that callers depend on replaceable functions and see only the install's percentage.
 */
#include "app/update_service.h"

#include "common/build_config.h"

namespace ombrix {

UpdateService realUpdateService() {
    UpdateService service;
    service.check = [] { return update::check(); };
    service.install = [](const update::Release& release, const update::PercentCallback& progress) {
        return update::install(release, progress, [](const std::wstring&) {});  // per-attempt texts go nowhere
    };
    service.cleanOldDownloads = [] { update::cleanOldDownloads(); };
    service.downloadBase = kDownloadBase;
    return service;
}

}  // namespace ombrix
