#include "model/element.h"

#include "model/element_records.h"

namespace tobrel::model {

KeptBuffers<std::vector<Element>>& kept_element_lists() {
    // One: a board read fills it while the list it replaces is still cached, and gives that one back.
    static auto* store = new KeptBuffers<std::vector<Element>>(1);
    return *store;
}

std::string_view element_tag(ElementType t) {
    return detail::ELEMENT_TAGS[static_cast<std::size_t>(t)];
}

Element clone_element(const Element& e) {
    return e;
}

std::vector<Element> clone_elements(const std::vector<Element>& elements) {
    std::vector<Element> out;
    out.reserve(elements.size());
    for (const auto& e : elements)
        out.push_back(clone_element(e));
    return out;
}

Result<std::vector<Element>> deserialize_element(json::Value&& list) {
    // Reading copies each text out of the value; the value is dropped afterwards either way.
    const json::Value held = std::move(list);
    return json::from_value<std::vector<Element>>(held);
}

Result<std::vector<Element>> deserialize_patch_element(const json::Value& list) {
    return json::from_value<std::vector<Element>>(list);
}

Result<void> serialize_element(const std::vector<Element>& elements, std::string& out) {
    const std::size_t start = out.size();
    json::Writer w(out);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i)
            out += ',';
        json::write(w, elements[i]);
    }
    if (!w.ok()) {
        out.resize(start);
        return fail(w.error());
    }
    return {};
}

Result<void> serialize_element_pretty(const Element& element, json::Writer& out) {
    json::write(out, element);
    if (!out.ok())
        return fail(out.error());
    return {};
}

} // namespace tobrel::model
