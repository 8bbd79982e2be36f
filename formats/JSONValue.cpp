#include "formats/JSONValue.h"

void JSONValue::AddValue(SharingPtr<JSONValue>) { throw CannotAddJSONValue(); }

void JSONValue::AddPair(CopiedUString<UTF8>, SharingPtr<JSONValue>) { throw CannotAddJSONPair(); }

void JSONString::Accept(JSONVisitor& visitor) const { visitor.Visit(*this); }
void JSONInteger::Accept(JSONVisitor& visitor) const { visitor.Visit(*this); }
void JSONUnsignedInteger::Accept(JSONVisitor& visitor) const { visitor.Visit(*this); }
void JSONFloat::Accept(JSONVisitor& visitor) const { visitor.Visit(*this); }
void JSONBool::Accept(JSONVisitor& visitor) const { visitor.Visit(*this); }
void JSONNull::Accept(JSONVisitor& visitor) const { visitor.Visit(*this); }
void JSONObject::Accept(JSONVisitor& visitor) const { visitor.Visit(*this); }
void JSONArray::Accept(JSONVisitor& visitor) const { visitor.Visit(*this); }

void JSONObject::AddPair(CopiedUString<UTF8> key, SharingPtr<JSONValue> value)
{
    auto found = pairs.find(key);
    if (found != pairs.end())
        found->second = value;
    else
        pairs.emplace(std::move(key), std::move(value));
}

void JSONArray::AddValue(SharingPtr<JSONValue> value) { values.push_back(std::move(value)); }

namespace {

bool Equal(const JSONValue& a, const JSONValue& b);

// When both values are of kind T, sets `equal` to the comparison of their contents and answers true; when
// exactly one is, sets it to false and answers true; when neither is, answers false.
template <class T, class Compare>
bool Decide(const JSONValue& a, const JSONValue& b, bool& equal, Compare compare)
{
    const NullOrConstRef<T> x = JSONValueGet::TryGet<T>(a);
    const NullOrConstRef<T> y = JSONValueGet::TryGet<T>(b);
    if (x.IsNull() && y.IsNull())
        return false;
    equal = !x.IsNull() && !y.IsNull() && compare(x.Value(), y.Value());
    return true;
}

bool Equal(const JSONValue& a, const JSONValue& b)
{
    if (a.IsNull() || b.IsNull())
        return a.IsNull() && b.IsNull();
    bool equal = false;
    if (Decide<JSONArray>(a, b, equal, [](const JSONArray& x, const JSONArray& y) { return x == y; }) ||
        Decide<JSONString>(a, b, equal, [](const JSONString& x, const JSONString& y) { return x == y; }) ||
        Decide<JSONInteger>(a, b, equal, [](const JSONInteger& x, const JSONInteger& y) { return x.value == y.value; }) ||
        Decide<JSONUnsignedInteger>(a, b, equal,
                                    [](const JSONUnsignedInteger& x, const JSONUnsignedInteger& y) {
                                        return x.value == y.value;
                                    }) ||
        Decide<JSONFloat>(a, b, equal, [](const JSONFloat& x, const JSONFloat& y) { return x.value == y.value; }) ||
        Decide<JSONBool>(a, b, equal, [](const JSONBool& x, const JSONBool& y) { return x.value == y.value; }) ||
        Decide<JSONObject>(a, b, equal, [](const JSONObject& x, const JSONObject& y) { return x == y; }))
        return equal;
    return false;
}

}  // namespace

bool operator==(const SharingPtr<JSONValue>& a, const SharingPtr<JSONValue>& b)
{
    if (a.IsNull() || b.IsNull())
        return a.IsNull() && b.IsNull();
    return Equal(*a, *b);
}

bool operator==(const JSONObject& a, const JSONObject& b)
{
    if (a.pairs.size() != b.pairs.size())
        return false;
    for (auto x = a.pairs.begin(), y = b.pairs.begin(); x != a.pairs.end(); ++x, ++y) {
        if (!(x->first.Ref() == y->first.Ref()) || !(x->second == y->second))
            return false;
    }
    return true;
}

bool operator==(const JSONArray& a, const JSONArray& b)
{
    if (a.values.size() != b.values.size())
        return false;
    for (size_t i = 0; i < a.values.size(); ++i) {
        if (!(a.values[i] == b.values[i]))
            return false;
    }
    return true;
}

bool operator==(const JSONString& a, const JSONString& b) { return a.value.Ref() == b.value.Ref(); }
