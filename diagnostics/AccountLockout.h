#pragma once

// Account lock-out: failed logins counted per account id; an account whose count has reached the policy's
// threshold stays locked until the policy's duration after its last failure. A successful login clears the
// account. Times come from the process's monotonic elapsed-time clock, so setting the wall clock neither
// ends a lock-out early nor makes one last for ever.

#include <cstdint>
#include <functional>
#include <map>

#include "core/MutexGuarded.h"
#include "text/time/TimeInterval.h"
#include "text/time/TimeMark.h"

class AccountLockoutPolicy {
public:
    virtual ~AccountLockoutPolicy() = default;
    virtual uint32_t FailedLoginThreshold() const = 0;
    virtual TimeInterval LockoutDuration() const = 0;
};

struct InvalidLogins {
    uint32_t count = 0;
    TimeMark last;
};

// Selects the guarding of the failed-login record: one mutex, taken by every operation.
struct MutexGuardedReadWriteAdapter {};

template <class Id, class Guard = MutexGuardedReadWriteAdapter>
class AccountLockoutChecker {
public:
    using Clock = std::function<TimeMark()>;

    explicit AccountLockoutChecker(const AccountLockoutPolicy& policy, Clock clock = &TimeMark::Now)
        : m_policy(policy), m_clock(std::move(clock))
    {
    }

    bool IsAccountLockedOut(const Id& id) const
    {
        auto record = m_record.Acquire();
        const auto found = record->find(id);
        if (found == record->end()) return false;
        const uint32_t threshold = m_policy.FailedLoginThreshold();
        const TimeInterval duration = m_policy.LockoutDuration();
        const InvalidLogins& logins = found->second;
        return logins.count >= threshold &&
               m_clock().Microseconds() < logins.last.Microseconds() + duration.Microseconds();
    }

    // How long the account stays locked out from now; zero when it is not.
    TimeInterval LockoutRemaining(const Id& id) const
    {
        auto record = m_record.Acquire();
        const auto found = record->find(id);
        if (found == record->end() || found->second.count < m_policy.FailedLoginThreshold()) return TimeInterval::Zero();
        const int64_t left =
            found->second.last.Microseconds() + m_policy.LockoutDuration().Microseconds() - m_clock().Microseconds();
        return TimeInterval(left > 0 ? left : 0);
    }

    void UpdateInvalidLogin(const Id& id)
    {
        auto record = m_record.Acquire();
        const TimeMark now = m_clock();
        InvalidLogins& logins = record->emplace(id, InvalidLogins{0, now}).first->second;
        const uint32_t threshold = m_policy.FailedLoginThreshold();
        // A failure after a lock-out starts a new series.
        logins.count = logins.count < threshold ? logins.count + 1 : 1;
        logins.last = now;
    }

    void UpdateValidLogin(const Id& id) { m_record.Acquire()->erase(id); }

    // The record of an account, for tests and the log; count 0 when it has none.
    InvalidLogins Record(const Id& id) const
    {
        auto record = m_record.Acquire();
        const auto found = record->find(id);
        return found == record->end() ? InvalidLogins{} : found->second;
    }

private:
    const AccountLockoutPolicy& m_policy;
    Clock m_clock;
    MutexGuarded<std::map<Id, InvalidLogins>> m_record;
};

// The diagnostics pages' policy over the settings KIVRelay/Diagnostics/MaxLoginAttempts (5) and
// LockoutDurationMinutes (1), read at every check; it owns the checker of its one account, id 0.
class RelayDiagnosticsLockoutChecker : public AccountLockoutPolicy {
public:
    using RelayDiagnosticsId = int32_t;
    static constexpr RelayDiagnosticsId cAccount = 0;

    explicit RelayDiagnosticsLockoutChecker(AccountLockoutChecker<RelayDiagnosticsId>::Clock clock = &TimeMark::Now)
        : m_checker(*this, std::move(clock))
    {
    }

    uint32_t FailedLoginThreshold() const override;
    TimeInterval LockoutDuration() const override;

    AccountLockoutChecker<RelayDiagnosticsId>& Checker() { return m_checker; }
    const AccountLockoutChecker<RelayDiagnosticsId>& Checker() const { return m_checker; }

private:
    AccountLockoutChecker<RelayDiagnosticsId> m_checker;
};
