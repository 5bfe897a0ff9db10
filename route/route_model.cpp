/*
 * Passes each public call unchanged to the Impl object, which holds the planner's state and does
 * the work, so code using the class compiles without seeing either.
 */
#include "route/route_model.h"

#include "route/route_model_impl.h"

namespace ombrix {

// The GeoIP table is loaded here, in Impl's constructor.
RouteModel::RouteModel(std::wstring geoipPath) : impl_(std::make_unique<Impl>(std::filesystem::path(geoipPath))) {}

// Defined where Impl is a complete type, which unique_ptr needs to delete it.
RouteModel::~RouteModel() = default;

Json RouteModel::countryLists(const CommandFn& command, bool force) { return impl_->countryLists(command, force); }

Json RouteModel::countryListsFromText(const std::string& text) { return impl_->countryListsFromText(text); }

std::string RouteModel::countryOf(const std::string& ipv4) const { return impl_->countryOf(ipv4); }

void RouteModel::reset() { impl_->reset(); }

void RouteModel::applyCountryRoute(const CommandFn& command, const Json& route) {
    impl_->applyCountryRoute(command, route);
}

void RouteModel::restoreDefaultRouting(const CommandFn& command) { impl_->restoreDefaultRouting(command); }

Json RouteModel::evaluatePreset(const CommandFn& command, const Json& request, const Json& measurements) {
    return impl_->evaluatePreset(command, request, measurements);
}

}  // namespace ombrix
