// Prints the torrc the engine generates for a program folder and a data folder, with bridges on
// (obfs4 to a loopback address), for the shell test that hands it to Debian's tor.
//   engine_torrc_tool PROGRAM_FOLDER DATA_FOLDER SOCKS_PORT CONTROL_PORT
#include "engine/engine_impl.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <exception>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) {
        std::fputs("usage: engine_torrc_tool PROGRAM_FOLDER DATA_FOLDER SOCKS_PORT CONTROL_PORT\n", stderr);
        return 2;
    }
    _setmode(_fileno(stdout), _O_BINARY);  // torrc lines end in LF alone
    try {
        SetEnvironmentVariableW(L"OMBRIX_DATA_DIR", argv[2]);
        ombrix::TorEngine::Impl impl(argv[1]);
        ombrix::Json settings = impl.state["settings"];
        settings["socksPort"] = std::stoi(argv[3]);
        settings["controlPort"] = std::stoi(argv[4]);
        const ombrix::Json bridges = {
            {"enabled", true},
            {"type", "obfs4"},
            {"lines", "obfs4 127.0.0.1:1 0123456789ABCDEF0123456789ABCDEF01234567 "
                      "cert=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA iat-mode=0"}};
        const std::string text = impl.buildTorrc(settings, impl.state["route"], bridges);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
