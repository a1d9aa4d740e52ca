#pragma once
// Automate numbers: the queue's Automate column selects the automate that serves an order.
// The values are stored in the database and must not change.
#include <cstdint>

namespace automate_number {

constexpr int32_t kDispatcher = 1;
constexpr int32_t kInhouseCheck = 2;
constexpr int32_t kCheckInStatus = 3;
constexpr int32_t kInterfaceError = 5;
constexpr int32_t kExtensions = 6;
constexpr int32_t kGuestWakeup = 7;
constexpr int32_t kGuestMessage = 9;
constexpr int32_t kGuestcards = 10;
constexpr int32_t kPostingReservationCheckOut = 11;
constexpr int32_t kAdjustAccountingAmount = 12;
constexpr int32_t kKeyCoding = 19;
constexpr int32_t kGuestKeys = 29;
constexpr int32_t kPbxPosting = 31;
constexpr int32_t kSimplePosting = 32;
constexpr int32_t kPosPosting = 33;
constexpr int32_t kPosGuestPosting = 34;
constexpr int32_t kPackageCreation = 35;
constexpr int32_t kArticlePosting = 36;
// Orders of an automate that is not in this build wait here.
constexpr int32_t kParked = 99;

// The pair that shares the posting lanes of the load balancer.
constexpr bool IsLoadBalanced(int32_t number) { return number == kPosPosting || number == kPosGuestPosting; }

} // namespace automate_number
