#pragma once
// A record with every rule, float fields and counted surplus, so the fuzzer reaches the lenient
// rewind and the float paths as well as the board record.
#include "json/record.h"

#include <optional>
#include <string>
#include <vector>

namespace fuzzrec {

struct Point {
    double x = 0;
    double y = 0;
    std::optional<std::int64_t> tag;
    bool operator==(const Point&) const = default;
};
constexpr auto json_record(tobrel::json::Of<Point>) {
    using namespace tobrel::json::describe;
    return record<Point>("struct Point", field("x", &Point::x, required, needs_value),
                         field("y", &Point::y, required_or(0.0), may_leave_off),
                         field("tag", &Point::tag, lenient, may_leave_off))
        .surplus_counted();
}

struct Shape {
    std::string id;
    std::vector<Point> points;
    std::optional<std::uint64_t> stamp;
    std::optional<bool> flag;
    std::optional<tobrel::json::Value> extra;
    bool operator==(const Shape&) const = default;
};
constexpr auto json_record(tobrel::json::Of<Shape>) {
    using namespace tobrel::json::describe;
    return record<Shape>("struct Shape", field("id", &Shape::id, required, needs_value),
                         field("points", &Shape::points, required, needs_value),
                         field("stamp", &Shape::stamp, optional_written_null, needs_value),
                         field("flag", &Shape::flag, lenient, may_leave_off),
                         field("extra", &Shape::extra, optional, may_leave_off));
}

} // namespace fuzzrec
