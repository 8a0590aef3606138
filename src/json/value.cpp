/*
 * Keeps an object's members in one vector sorted by key, so a lookup is a binary search and
 * iteration follows key order. set, operator[] and erase hold that order one member at a time,
 * shifting the members behind; from_unsorted establishes it in one go for a whole list. References
 * and pointers into the vector can go stale after a later insert or erase.
 */
#include "json/value.h"

#include <algorithm>

namespace tobrel::json {

namespace {
struct KeyLess {
    bool operator()(const Object::Member& m, std::string_view k) const { return m.key < k; }
};
} // namespace

Object::Object(std::initializer_list<std::pair<std::string, Value>> members) {
    // set overwrites, so the last of equal keys wins here too.
    for (const auto& [k, v] : members)
        set(k, v);
}

const Value* Object::find(std::string_view key) const {
    auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
    return it != members_.end() && it->key == key ? &it->value : nullptr;
}

Value* Object::find(std::string_view key) {
    auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
    return it != members_.end() && it->key == key ? &it->value : nullptr;
}

Value& Object::set(std::string key, Value value) {
    // The search gives either the match or the place where an insert keeps the order.
    auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
    if (it != members_.end() && it->key == key) {
        it->value = std::move(value);
        return it->value;
    }
    return members_.insert(it, Member{std::move(key), std::move(value)})->value;
}

Value& Object::operator[](std::string_view key) {
    if (Value* v = find(key))
        return *v;
    return set(std::string(key), Value{});
}

bool Object::erase(std::string_view key) {
    auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
    if (it == members_.end() || it->key != key)
        return false;
    members_.erase(it);
    return true;
}

Object Object::from_unsorted(std::vector<Member> members) {
    Object o;
    if (!std::is_sorted(members.begin(), members.end(),
                        [](const Member& a, const Member& b) { return a.key < b.key; }))
        std::stable_sort(members.begin(), members.end(),
                         [](const Member& a, const Member& b) { return a.key < b.key; });
    // Equal keys are now adjacent in document order; keep the last of each run.
    std::size_t out = 0;
    // b:1, a:2, b:3 arrives as a:2, b:1, b:3; b:1 is skipped, b:3 moves down to index 1 and two
    // members remain.
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].key == members[i].key)
            continue;
        if (out != i)
            members[out] = std::move(members[i]);
        ++out;
    }
    members.resize(out);
    o.members_ = std::move(members);
    return o;
}

bool Object::operator==(const Object& other) const {
    // Both sides are sorted, so the order of insertion does not matter.
    return members_ == other.members_;
}

double Value::as_double() const {
    switch (kind()) {
    case Kind::Int:
        return static_cast<double>(as_int());
    case Kind::UInt:
        return static_cast<double>(as_uint());
    default:
        // A kind that is no number also ends here, and std::get throws std::bad_variant_access.
        return as_float();
    }
}

} // namespace tobrel::json
