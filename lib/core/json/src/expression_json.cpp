/*
 * Reads the two tagged unions of expressions. An expression is tagged by its payload record's name
 * and comes back as a shared node; a dimension mapping is tagged "discrete" or "continuous".
 */
#include "core/json/expression_json.h"

#include <array>
#include <utility>
#include <variant>

namespace brevlon::json {

namespace {

using expression::Expression;

// Tag 0 selects the first alternative of the mapping's kind, and tag 1 selects the second.
constexpr std::array<std::string_view, 2> mapping_tags{"discrete", "continuous"};

}  // namespace

ReadResult<expression::ExpressionPtr> Reader<expression::ExpressionPtr>::read(Source& source) {
  BREVLON_TRY(payload, read_tagged_variant<Expression::Records>(source, record_name_tags<Expression::Records>,
                                                                "internally tagged enum Expression"));
  // Whichever record was read becomes an Expression and is shared, so every tag yields the same
  // pointer type.
  return std::visit([](auto&& record) { return expression::share(Expression(std::move(record))); }, std::move(payload));
}

ReadResult<expression::DimensionMapping> Reader<expression::DimensionMapping>::read(Source& source) {
  // The expected text names the union in read errors.
  BREVLON_TRY(kind, read_tagged_variant<decltype(expression::DimensionMapping::kind)>(
                        source, mapping_tags, "internally tagged enum DimensionMapping"));
  return expression::DimensionMapping{std::move(kind)};
}

}  // namespace brevlon::json

namespace brevlon::expression {

Result<ExpressionPtr> read_expression(std::string_view text) { return json::from_text<ExpressionPtr>(text); }

}  // namespace brevlon::expression
