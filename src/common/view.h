// Pieces of a std::string_view that never throw: the shared helpers are
// built without exceptions and without the C++ runtime library, which
// substr would need for its out-of-range error.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

// The first n characters of s, or all of it.
inline std::string_view view_head(std::string_view s, size_t n)
{
	return std::string_view(s.data(), std::min(n, s.size()));
}

// s from position pos on; empty when pos lies beyond its end.
inline std::string_view view_from(std::string_view s, size_t pos)
{
	return pos < s.size() ? std::string_view(s.data() + pos, s.size() - pos)
			: std::string_view();
}

// n characters of s from pos, or as many as there are.
inline std::string_view view_sub(std::string_view s, size_t pos, size_t n)
{
	return view_head(view_from(s, pos), n);
}
