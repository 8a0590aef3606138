/*
 * Pairs struct members with their camelCase JSON names in constexpr descriptions, so the JSON
 * layer needs no handwritten conversion for these types. Each json_record overload takes an
 * unnamed json::Of tag, which serves only to select the struct, and returns the record built for
 * it. Changing a quoted name changes the JSON; renaming a C++ member alone does not.
 */
#pragma once
// The JSON forms of the location commands' replies.
#include "data_location/data_location.h"
#include "json/record.h"

namespace tobrel::data_location {

constexpr auto json_record(json::Of<DataLocationValidation>) {
    using namespace json::describe;
    return record<DataLocationValidation>(
        "struct DataLocationValidation",
        field("valid", &DataLocationValidation::valid, required, needs_value),
        field("error", &DataLocationValidation::error, optional, may_leave_off),
        field("availableSpace", &DataLocationValidation::available_space, optional, may_leave_off),
        field("requiredSpace", &DataLocationValidation::required_space, optional, may_leave_off));
}

// The optional fields here are marked optional_written_null with needs_value, while the validation
// record uses optional with may_leave_off. The markers are not interchangeable: they set how an
// absent value is treated.
constexpr auto json_record(json::Of<RecoveryResult>) {
    using namespace json::describe;
    return record<RecoveryResult>(
        "struct RecoveryResult",
        field("recoveryNeeded", &RecoveryResult::recovery_needed, required, needs_value),
        field("action", &RecoveryResult::action, optional_written_null, needs_value),
        field("error", &RecoveryResult::error, optional_written_null, needs_value));
}

constexpr auto json_record(json::Of<DataLocationInfo>) {
    using namespace json::describe;
    return record<DataLocationInfo>(
        "struct DataLocationInfo", field("path", &DataLocationInfo::path, required, needs_value),
        field("size", &DataLocationInfo::size, required, needs_value),
        field("boardCount", &DataLocationInfo::board_count, required, needs_value),
        field("isDefault", &DataLocationInfo::is_default, required, needs_value),
        field("isWritable", &DataLocationInfo::is_writable, required, needs_value),
        field("isUnavailable", &DataLocationInfo::is_unavailable, required, needs_value),
        field("configuredPath", &DataLocationInfo::configured_path, optional_written_null, needs_value));
}

} // namespace tobrel::data_location
