#pragma once
// A parsed JSON document as a tree of polymorphic nodes, each owned through SharingPtr<JSONValue> so that a
// document or any subtree is passed around by value. Numbers keep the kind the parser gave them: a signed
// 64-bit integer, an unsigned 64-bit integer (only above the signed range) or an extended-precision float.
// Object members are kept in key order (unsigned bytes, a proper prefix first), one value per key. Finished
// trees are read-only and may be read from several threads at once.

#include <cstdint>
#include <map>
#include <vector>

#include "core/NullOr.h"
#include "core/SharingPtr.h"
#include "formats/JSONExceptions.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class JSONVisitor;

class JSONValue {
public:
    virtual ~JSONValue() = default;
    // Calls the visitor's operation for this node's kind, and nothing else (children are not visited).
    virtual void Accept(JSONVisitor& visitor) const = 0;
    virtual bool IsNull() const { return false; }
    virtual bool IsObject() const { return false; }
    virtual bool IsArray() const { return false; }
    // Arrays append; every other kind throws CannotAddJSONValue.
    virtual void AddValue(SharingPtr<JSONValue> value);
    // Objects store the value under the key, replacing an earlier one; every other kind throws
    // CannotAddJSONPair.
    virtual void AddPair(CopiedUString<UTF8> key, SharingPtr<JSONValue> value);
};

class JSONString : public JSONValue {
public:
    explicit JSONString(CopiedUString<UTF8> v) : value(std::move(v)) {}
    void Accept(JSONVisitor& visitor) const override;
    // The decoded text, without quotes or escapes.
    CopiedUString<UTF8> value;
};

class JSONInteger : public JSONValue {
public:
    explicit JSONInteger(int64_t v) : value(v) {}
    void Accept(JSONVisitor& visitor) const override;
    int64_t value;
};

class JSONUnsignedInteger : public JSONValue {
public:
    explicit JSONUnsignedInteger(uint64_t v) : value(v) {}
    void Accept(JSONVisitor& visitor) const override;
    uint64_t value;
};

class JSONFloat : public JSONValue {
public:
    explicit JSONFloat(long double v) : value(v) {}
    void Accept(JSONVisitor& visitor) const override;
    long double value;
};

class JSONBool : public JSONValue {
public:
    explicit JSONBool(bool v) : value(v) {}
    void Accept(JSONVisitor& visitor) const override;
    bool value;
};

class JSONNull : public JSONValue {
public:
    void Accept(JSONVisitor& visitor) const override;
    bool IsNull() const override { return true; }
};

class JSONObject : public JSONValue {
public:
    void Accept(JSONVisitor& visitor) const override;
    bool IsObject() const override { return true; }
    void AddPair(CopiedUString<UTF8> key, SharingPtr<JSONValue> value) override;
    std::map<CopiedUString<UTF8>, SharingPtr<JSONValue>> pairs;
};

class JSONArray : public JSONValue {
public:
    void Accept(JSONVisitor& visitor) const override;
    bool IsArray() const override { return true; }
    void AddValue(SharingPtr<JSONValue> value) override;
    std::vector<SharingPtr<JSONValue>> values;
};

class JSONVisitor {
public:
    virtual ~JSONVisitor() = default;
    virtual void Visit(const JSONString&) = 0;
    virtual void Visit(const JSONInteger&) = 0;
    virtual void Visit(const JSONUnsignedInteger&) = 0;
    virtual void Visit(const JSONFloat&) = 0;
    virtual void Visit(const JSONBool&) = 0;
    virtual void Visit(const JSONNull&) = 0;
    virtual void Visit(const JSONArray&) = 0;
    virtual void Visit(const JSONObject&) = 0;
};

namespace JSONValueGet {

// The node as a T, or null when it is of another kind. Never throws.
template <class T>
NullOrConstRef<T> TryGet(const JSONValue& value)
{
    const T* node = dynamic_cast<const T*>(&value);
    return node ? NullOrConstRef<T>(*node) : NullOrConstRef<T>();
}

// The node as a T; JSONTypeMismatch when it is of another kind.
template <class T>
const T& Get(const JSONValue& value)
{
    const NullOrConstRef<T> node = TryGet<T>(value);
    if (node.IsNull())
        throw JSONTypeMismatch();
    return node.Value();
}

}  // namespace JSONValueGet

template <class T>
const T& Get(const JSONValue& value)
{
    return JSONValueGet::Get<T>(value);
}

// Deep equality. Kinds never compare equal across classes (the integer 1, the unsigned integer 1 and the
// float 1.0 differ); floats compare with == (a NaN equals nothing).
bool operator==(const SharingPtr<JSONValue>& a, const SharingPtr<JSONValue>& b);
inline bool operator!=(const SharingPtr<JSONValue>& a, const SharingPtr<JSONValue>& b) { return !(a == b); }
bool operator==(const JSONObject& a, const JSONObject& b);
bool operator==(const JSONArray& a, const JSONArray& b);
bool operator==(const JSONString& a, const JSONString& b);
