/*
 * Turns each generated role table into a ColorScheme at the first request, then hands out
 * references to these two shared constants.
 */
#include "ui/color_scheme.h"

#include "ui/color_scheme_table.h"

#include <cstddef>
#include <cstring>

namespace olv::ui {

namespace {

static_assert(offsetof(ColorScheme, dark) == sizeof(QRgb) * generated::kRoleCount,
              "the generated table and ColorScheme list different roles");

ColorScheme build(const QRgb (&roles)[generated::kRoleCount], bool dark)
{
    ColorScheme s{};
    // The copy goes by position, so the colour fields must keep the table's order; the assertion
    // compares sizes and would not notice two swapped roles.
    std::memcpy(static_cast<void *>(&s), roles, sizeof(roles));
    s.dark = dark;
    // The application's own surfaces replace the generated ones.
    s.surface = dark ? 0xFF1E1E2E : 0xFFFFFFFF;
    s.onSurface = dark ? 0xFFFFFFFF : 0xFF111827;
    return s;
}

} // namespace

const ColorScheme &colorScheme(bool dark)
{
    static const ColorScheme darkScheme = build(generated::kDarkRoles, true);
    static const ColorScheme lightScheme = build(generated::kLightRoles, false);
    return dark ? darkScheme : lightScheme;
}

} // namespace olv::ui
