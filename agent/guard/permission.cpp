#include "guard/permission.h"

std::array<std::atomic<int32_t>, 8> gReq{};
std::atomic<int32_t> gAskingTracking{0};
std::atomic<int32_t> gAskingNotifications{0};
std::atomic<bool> gLocationAsked{false};

std::vector<std::string> QBAsking() {
  std::vector<std::string> out;
  if (gAskingTracking > 0) out.push_back("tracking");
  if (gAskingNotifications > 0) out.push_back("notifications");
  return out;
}

std::vector<std::string> QBRequested() {
  std::vector<std::string> out = QBAsking();
  for (size_t i = 0; i < kReqNames.size(); ++i)
    if (gReq[i] >= 1) out.push_back(kReqNames[i]);
  // The location manager's own status decides when the pending flag clears;
  // the guard that sets the flag owns that check.
  if (gLocationAsked) out.push_back("location");
  return out;
}
