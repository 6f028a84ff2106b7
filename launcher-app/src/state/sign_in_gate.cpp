/*
 * Admits a new sign-in code while an unexpired window is open, and gives repeats of a remembered
 * code the same Redemption. claim() uses the window up; the arrival marked first must lead to
 * finish(), or the others stay blocked in outcome().
 */
#include "state/sign_in_gate.hpp"

#include <algorithm>

namespace orvalis::app {

void SignInGate::Redemption::finish(json::Value outcome) {
    {
        std::scoped_lock lock(mutex_);
        if (outcome_) return;
        outcome_ = std::move(outcome);
    }
    done_.notify_all();
}

json::Value SignInGate::Redemption::outcome() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return outcome_.has_value(); });
    return *outcome_;
}

void SignInGate::opened(Instant expires_at) {
    std::scoped_lock lock(mutex_);
    pending_until_ = expires_at;
}

void SignInGate::closed() {
    std::scoped_lock lock(mutex_);
    pending_until_.reset();
}

bool SignInGate::pending(Instant now) const {
    std::scoped_lock lock(mutex_);
    return pending_until_ && now < *pending_until_;
}

std::optional<SignInGate::Claim> SignInGate::claim(std::string_view code, Instant now) {
    std::scoped_lock lock(mutex_);
    const auto seen =
        std::ranges::find(recent_, code, [](const auto& entry) -> std::string_view { return entry.first; });
    // Looked up before the window is checked, so a repeat is still answered after the gate has
    // closed.
    if (seen != recent_.end()) return Claim{seen->second, false};
    if (!pending_until_ || now >= *pending_until_) return std::nullopt;
    pending_until_.reset();
    auto redemption = std::make_shared<Redemption>();
    recent_.emplace_back(std::string(code), redemption);
    // The seventeenth code pushes out the oldest; arrivals still waiting on that one keep it alive
    // through their own shared_ptr.
    if (recent_.size() > kRemembered) recent_.pop_front();
    return Claim{std::move(redemption), true};
}

}  // namespace orvalis::app
