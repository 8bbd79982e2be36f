#pragma once
// A small table-driven shift/reduce parser shared by the time and interval languages.
//
// A language supplies `PartOfSpeech` (numbered from 0) and `Sentence`, the end symbol, which equals the
// number of parts of speech. A production X -> s1 ... sn is a chain of n states attached under s1: the
// state after si expects s(i+1), the state after sn is final. Where one production ends at a position at
// which another goes on, the order of attachment decides: the first alternative that ends or expects the
// coming symbol is taken.
//
// The semantics object works like a reverse-Polish calculator: token values are pushed onto it between
// Append and Shift, and each production's action combines the values on top of it.

#include "core/ConstData.h"
#include "core/StackOf.h"
#include "text/time/ParsingFailure.h"

#include <cstddef>
#include <cstdint>

template <class Language, class Semantics>
struct Production
{
    using PartOfSpeech = typename Language::PartOfSpeech;
    using Action = void (Semantics::*)();

    Action action;   // null for a production without an action
    uint16_t length; // the symbols on its right-hand side
    PartOfSpeech result;
};

template <class Language, class Semantics, class PartOfSpeech = typename Language::PartOfSpeech>
class GrammaticState
{
public:
    using ProductionType = Production<Language, Semantics>;
    static constexpr PartOfSpeech End = Language::Sentence;

    GrammaticState() : expected(End), next(nullptr), alternate(nullptr), production(nullptr) {}
    GrammaticState(const ProductionType* p, PartOfSpeech e, GrammaticState* n)
        : expected(e), next(n), alternate(nullptr), production(p) {}
    // The final state of a production.
    explicit GrammaticState(const ProductionType* p) : expected(End), next(nullptr), alternate(nullptr), production(p) {}

    bool Final() const { return next == nullptr; }

    // The first state along the alternates that ends its production or expects p; null when none does.
    const GrammaticState* AlternateExpecting(PartOfSpeech p) const
    {
        for (const GrammaticState* s = this; s; s = s->alternate)
            if (s->Final() || s->expected == p)
                return s;
        return nullptr;
    }

    PartOfSpeech expected;
    GrammaticState* next;
    GrammaticState* alternate;
    const ProductionType* production;
};

template <class Language, class Semantics>
class Grammar
{
public:
    using PartOfSpeech = typename Language::PartOfSpeech;
    using State = GrammaticState<Language, Semantics>;
    static constexpr std::size_t Count = std::size_t(Language::Sentence);

    Grammar() : entries() {}

    // Adds a production's chain where it first differs from those already attached under `first`, at the
    // end of the alternates there.
    void AttachProduction(PartOfSpeech first, State& chain)
    {
        State*& entry = entries[std::size_t(first)];
        if (!entry)
        {
            entry = &chain;
            return;
        }
        State* old = entry;
        State* added = &chain;
        for (;;)
        {
            if (added->expected == old->expected && !added->Final())
            {
                // Both productions go on with this symbol: share it.
                added = added->next;
                old = old->next;
            }
            else if (!old->alternate)
            {
                old->alternate = added;
                return;
            }
            else
                old = old->alternate;
        }
    }

    const State* Entry(PartOfSpeech p) const { return entries[std::size_t(p)]; }

private:
    State* entries[Count];
};

// The storage of one production and its chain of states: a static object of a grammar-building function.
template <class Language, class Semantics, std::size_t Length>
class ProductionChain
{
public:
    using PartOfSpeech = typename Language::PartOfSpeech;
    using ProductionType = Production<Language, Semantics>;
    using State = GrammaticState<Language, Semantics>;
    static_assert(Length >= 1, "a production has at least one symbol");

    ProductionChain(PartOfSpeech result, typename ProductionType::Action action, const PartOfSpeech (&symbols)[Length])
        : production{action, uint16_t(Length), result}, first(symbols[0])
    {
        for (std::size_t i = 0; i + 1 < Length; ++i)
            states[i] = State(&production, symbols[i + 1], &states[i + 1]);
        states[Length - 1] = State(&production);
    }
    ProductionChain(const ProductionChain&) = delete;
    ProductionChain& operator=(const ProductionChain&) = delete;

    void AttachTo(Grammar<Language, Semantics>& grammar) { grammar.AttachProduction(first, states[0]); }

private:
    ProductionType production;
    PartOfSpeech first;
    State states[Length];
};

template <class Language, class Semantics>
class Parser
{
public:
    using PartOfSpeech = typename Language::PartOfSpeech;
    using State = GrammaticState<Language, Semantics>;
    static constexpr PartOfSpeech End = Language::Sentence;

    Parser(const Grammar<Language, Semantics>& g, Semantics& s)
        : grammar(g), semantics(s), pending(nullptr), accepted(false), ended(false), stack(Data(stackStorage, sizeof stackStorage))
    {
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    void Reset()
    {
        stack.PopAll();
        pending = nullptr;
        accepted = false;
        ended = false;
    }

    // Announces the next token: reduces what ends before it and finds the state it leads to.
    void Append(PartOfSpeech p)
    {
        TryToExpect(p);
        while (!Empty() && Top()->Final())
        {
            Reduce();
            TryToExpect(p);
        }
        if (accepted)
            throw ParsingFailure();  // input after a complete sentence
        pending = Towards(p);
    }

    // Pushes the state found by Append and reduces every production that is complete.
    void Shift()
    {
        Push(pending);
        pending = nullptr;
        while (!Empty() && Top()->Final())
            Reduce();
    }

    // The end of the input: throws unless a whole sentence results.
    void Flush()
    {
        ended = true;
        if (accepted)
            return;
        TryToExpect(End);
        while (!accepted)
        {
            if (Empty() || !Top()->Final())
                throw ParsingFailure();
            Reduce();
            TryToExpect(End);
        }
    }

    bool Accepted() const { return accepted; }

private:
    bool Empty() const { return stack.Count() == 0; }
    const State* Top() const { return stack.Top(); }
    void Push(const State* s) { stack.Push(s); }

    void TryToExpect(PartOfSpeech p)
    {
        if (Empty())
            return;
        if (const State* s = Top()->AlternateExpecting(p))
            stack.Top() = s;
    }

    const State* Towards(PartOfSpeech p) const
    {
        const State* s = (!Empty() && Top()->expected == p) ? Top()->next : grammar.Entry(p);
        if (!s)
            throw ParsingFailure();
        return s;
    }

    void Reduce()
    {
        const auto* production = Top()->production;
        stack.Pop(production->length);
        if (production->action)
            (semantics.*(production->action))();
        if (production->result != End)
        {
            TryToExpect(production->result);
            Push(Towards(production->result));
        }
        else if (!Empty())
            throw ParsingFailure();  // a sentence completed in the middle of the text
        else
            accepted = true;
    }

    const Grammar<Language, Semantics>& grammar;
    Semantics& semantics;
    const State* pending;
    bool accepted;
    bool ended;
    // The first piece of the state stack lies inside the parser: a parse allocates nothing.
    alignas(const State*) unsigned char stackStorage[100 * sizeof(const State*)];
    StackOf<const State*> stack;
};
