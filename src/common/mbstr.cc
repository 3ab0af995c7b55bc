#include "morlib.h"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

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

// The length of the next character of str (of which left > 0 bytes remain)
// and whether it is printed as "?": a control byte, and for people also a
// byte that starts no valid character and a control character of the
// locale. An invalid byte restarts the conversion at the next one.
static size_t printable_step(const char *str, size_t left, mbstate_t *state,
		bool human, bool *replace)
{
	const unsigned char c = static_cast<unsigned char>(*str);
	if (c < 0x20 || c == 0x7F) {
		*replace = true;
		return 1;
	}

	if (!human) {
		*replace = false;
		return 1;
	}

	wchar_t wc;
	const size_t ret = mbrtowc(&wc, str, left, state);
	if (ret == 0 || ret > left) {
		memset(state, 0, sizeof(*state));
		*replace = true;
		return 1;
	}

	*replace = iswcntrl(static_cast<wint_t>(wc)) != 0;
	return ret;
}

size_t morlib_printable(char *dst, const char *src, bool human)
{
	const size_t len = strlen(src);
	mbstate_t state;
	memset(&state, 0, sizeof(state));

	size_t in = 0;
	size_t out = 0;
	while (in < len) {
		bool replace;
		const size_t n = printable_step(src + in, len - in, &state,
				human, &replace);
		if (replace) {
			dst[out++] = '?';
		} else {
			// Never ahead of in, so src may be dst.
			memmove(dst + out, src + in, n);
			out += n;
		}

		in += n;
	}

	dst[out] = '\0';
	return out;
}

void morlib_fputs_printable(const char *str, FILE *stream, bool human)
{
	const size_t len = strlen(str);
	mbstate_t state;
	memset(&state, 0, sizeof(state));

	// Written in pieces, so that names of any length need no buffer of
	// their size.
	char buf[256];
	size_t used = 0;
	size_t in = 0;
	while (in < len) {
		bool replace;
		const size_t n = printable_step(str + in, len - in, &state,
				human, &replace);
		if (used + n > sizeof(buf)) {
			fwrite(buf, 1, used, stream);
			used = 0;
		}

		if (replace) {
			buf[used++] = '?';
		} else {
			memcpy(buf + used, str + in, n);
			used += n;
		}

		in += n;
	}

	fwrite(buf, 1, used, stream);
}

void morlib_vfprintf_printable(FILE *stream, const char *fmt, va_list ap)
{
	// Holds every diagnostic about a name that the system can open.
	static char buf[8192];

	va_list again;
	va_copy(again, ap);
	const int len = vsnprintf(buf, sizeof(buf), fmt, ap);
	if (len < 0) {
		va_end(again);
		return;
	}

	// Longer texts (about names too long to be opened) get a buffer of
	// their size for the moment; without one they are cut short.
	char *text = buf;
	if (static_cast<size_t>(len) >= sizeof(buf)) {
		char *const big = static_cast<char *>(
				malloc(static_cast<size_t>(len) + 1));
		if (big != nullptr) {
			vsnprintf(big, static_cast<size_t>(len) + 1, fmt, again);
			text = big;
		}
	}
	va_end(again);

	morlib_printable(text, text, true);
	fputs(text, stream);

	if (text != buf)
		free(text);
}

void morlib_fprintf_printable(FILE *stream, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	morlib_vfprintf_printable(stream, fmt, ap);
	va_end(ap);
}

void morlib_verror(const char *fmt, va_list ap)
{
	morlib_fprintf_printable(stderr, "%s: ", morlib_progname);
	morlib_vfprintf_printable(stderr, fmt, ap);
	fputc('\n', stderr);
}
