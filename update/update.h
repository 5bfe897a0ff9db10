#pragma once
// Everything the application shell uses of self-update and elevation (link ombrix_update).
#include "update/elevated_task.h"  // start-up task, elevation status, relaunch through the prompt
#include "common/error_text.h"     // windowsErrorText, winInetErrorText
#include "update/http_client.h"    // httpGet, downloadToFile
#include "update/installer.h"      // install, cleanOldDownloads, Result, isInstalledCopy, isElevated
#include "update/quit_flag.h"      // quitFlag, requestQuit, quitRequested
#include "update/release.h"        // Release, check, compareVersions, the skipped version
#include "update/start_switches.h" // the switches a start honours
