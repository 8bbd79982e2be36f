#pragma once

// Callable: the interface of a thread body or a task (thread bodies of ThreadGroup, the logging thread,
// the plug-in threads). CallableFunction is the Callable that holds one function and calls it.

#include <functional>
#include <utility>

class Callable {
public:
    virtual void operator()() = 0;
    virtual ~Callable() = default;
};

class CallableFunction : public Callable {
public:
    explicit CallableFunction(std::function<void()> function) : m_function(std::move(function)) {}

    // An empty function throws std::bad_function_call.
    void operator()() override { m_function(); }

private:
    std::function<void()> m_function;
};
