#include "model/element.h"

namespace tobrel::model {

std::string_view element_tag(ElementType t) {
    switch (t) {
    case ElementType::Image: return "image";
    case ElementType::Note: return "note";
    case ElementType::Todo: return "todo";
    case ElementType::Swatch: return "swatch";
    case ElementType::Column: return "column";
    case ElementType::Link: return "link";
    case ElementType::Connector: return "connector";
    }
    return {};
}

Element clone_element(const Element& e) { return e; }

std::vector<Element> clone_elements(const std::vector<Element>& elements) {
    std::vector<Element> out;
    out.reserve(elements.size());
    for (const auto& e : elements) out.push_back(clone_element(e));
    return out;
}

} // namespace tobrel::model
