#pragma once
// Ids of Ombrix.exe's own resources; used by the resource script and the code.
#define OMBRIX_RC_ICON_WINDOW 101         // ombrix.ico: the window and the program
#define OMBRIX_RC_ICON_TRAY_CONNECTED 102 // tray-connected.ico
#define OMBRIX_RC_ICON_TRAY_IDLE 103      // tray-idle.ico: every other state
#define OMBRIX_RC_FLAG_ATLAS 201          // flags/flags.png: 512 x 384, 32 x 24 cells
#define OMBRIX_RC_LICENCE_FEATHER 210     // licences/feather-icons.txt
#define OMBRIX_RC_LICENCE_FLAG_ICONS 211  // licences/flag-icons.txt
#define OMBRIX_RC_LICENCE_JSON 212        // licences/nlohmann-json.txt
#define OMBRIX_RC_LICENCE_TOR 213         // licences/tor.txt
