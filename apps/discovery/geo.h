#pragma once

#include <cmath>
#include <optional>

#include "json.h"

namespace kelvoran::discovery {

// A position in degrees, announced by peers and configured for servers.
struct Geo {
  double lat = 0;
  double lng = 0;

  bool operator==(const Geo&) const = default;
};

inline bool is_valid_geo(double lat, double lng) {
  return std::isfinite(lat) && std::isfinite(lng) && lat >= -90 && lat <= 90 && lng >= -180 &&
         lng <= 180;
}

inline json geo_to_json(const std::optional<Geo>& geo) {
  if (!geo) return nullptr;
  return json{{"lat", geo->lat}, {"lng", geo->lng}};
}

}  // namespace kelvoran::discovery
