#pragma once
// The JSON engine of every file, command argument and cloud row.
//
// Why our own reader and writer: the system's JSON rules are exact and visible to users and to
// other clients: the failure texts and their " at line L column C" positions, refusal of a key
// given twice when a record is read from text but last-one-wins on a parsed value, every record
// also readable as an array of its fields with its own length rules, and the float text (shortest
// round trip, ".0" on whole numbers, exponent outside 1e-5..1e16). No stock JSON library
// reproduces these together, and adapting one would mean a second pass over every board file.
// The standard library does the hard numeric parts: std::from_chars reads correctly rounded
// doubles and std::to_chars gives the shortest round-trip digits.
//
// Headers: value.h (generic value), text_reader.h (one-pass reader, `parse`), writer.h (compact
// and pretty writers, float and string text), messages.h (failure texts), record.h (declarative
// record descriptions and typed reading).
#include "json/messages.h"
#include "json/record.h"
#include "json/text_reader.h"
#include "json/value.h"
#include "json/value_reader.h"
#include "json/writer.h"
