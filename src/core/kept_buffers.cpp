#include "core/kept_buffers.h"

namespace tobrel {

KeptBuffers<std::string>& kept_texts() {
    // Two: the reply of one read may still be on its way to the page when the next read starts.
    static auto* store = new KeptBuffers<std::string>(2);
    return *store;
}

} // namespace tobrel
