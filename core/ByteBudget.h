#pragma once
// ByteBudget: bytes that many requests take from together, so that a memory bound holds for all of them at
// once and not only for each one. A reservation that does not fit is refused whole (nothing is taken).
// SharedByteBudget is the plain form, a fixed limit under a mutex; a budget with rules of its own (one
// shared with what a collection holds) implements the same two calls. BudgetReservation is one request's
// share: it grows as the request's bytes arrive and goes back to the budget when it is dropped.

#include <cstdint>
#include <mutex>

class ByteBudget {
public:
    virtual ~ByteBudget() = default;
    // False, taking nothing, when the bytes do not fit.
    virtual bool TryReserve(uint64_t bytes) = 0;
    virtual void Release(uint64_t bytes) = 0;
};

class SharedByteBudget : public ByteBudget {
public:
    explicit SharedByteBudget(uint64_t limit) : m_limit(limit) {}
    bool TryReserve(uint64_t bytes) override;
    void Release(uint64_t bytes) override;

    uint64_t Limit() const;
    void SetLimit(uint64_t limit);
    uint64_t Reserved() const;
    // The most reserved at once since the last call.
    uint64_t TakePeak();

private:
    mutable std::mutex m_mutex;
    uint64_t m_limit;
    uint64_t m_reserved = 0;
    uint64_t m_peak = 0;
};

class BudgetReservation {
public:
    explicit BudgetReservation(ByteBudget& budget) : m_budget(&budget) {}
    ~BudgetReservation() { Release(); }
    BudgetReservation(const BudgetReservation&) = delete;
    BudgetReservation& operator=(const BudgetReservation&) = delete;

    // False, taking nothing, when the budget refuses the bytes.
    bool TryAdd(uint64_t bytes);
    // Gives everything held back.
    void Release();
    // Hands what is held to the caller, who now answers for giving it back; the reservation holds nothing.
    uint64_t Surrender();
    uint64_t Held() const { return m_held; }

private:
    ByteBudget* m_budget;
    uint64_t m_held = 0;
};
