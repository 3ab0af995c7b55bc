#include "morlib.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>

size_t morlib_mbstr_width(const char *str, size_t *bytes)
{
	const size_t len = strlen(str);
	if (bytes != nullptr)
		*bytes = len;

	mbstate_t state;
	memset(&state, 0, sizeof(state));

	size_t width = 0;
	size_t i = 0;
	while (i < len) {
		wchar_t wc;
		const size_t ret = mbrtowc(&wc, str + i, len - i, &state);
		// 0 is an embedded NUL (impossible before len); the error values
		// (size_t)-1 and (size_t)-2 are above len.
		if (ret == 0 || ret > len)
			return SIZE_MAX;

		i += ret;

		const int wc_width = wcwidth(wc);
		if (wc_width < 0)
			return SIZE_MAX;

		width += static_cast<size_t>(wc_width);
	}

	if (!mbsinit(&state))
		return SIZE_MAX;

	return width;
}

int morlib_mbstr_fw(const char *str, int columns_min)
{
	size_t len;
	const size_t width = morlib_mbstr_width(str, &len);
	if (width == SIZE_MAX)
		return -1;

	const size_t min = columns_min < 0 ? 0 : static_cast<size_t>(columns_min);
	if (width > min)
		return 0;

	const size_t fw = len + (min - width);
	return fw > INT_MAX ? INT_MAX : static_cast<int>(fw);
}
