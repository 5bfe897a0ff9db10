// The exit check, new identity and the route measurement as the tick, the event pump and the stop
// call them; the exit-check and measurement code replaces this file.
#include "engine/engine_impl.h"

namespace ombrix {

void TorEngine::Impl::pollExitCheck() {}
void TorEngine::Impl::checkExit() {}
void TorEngine::Impl::newIdentity(bool) {}
void TorEngine::Impl::abortMeasurement(const std::string&) {}
void TorEngine::Impl::pollMeasurement() {}
void TorEngine::Impl::trackMeasurementStream(const std::string&) {}

}  // namespace ombrix
