// The directory of the message catalogs: beside the program first, as in
// the build tree and in an install moved to another prefix, then the one
// compiled in.

#include "morlib.h"
#include "view.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libintl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char beside_suffix[] = "/share/locale";

// dir/lang/LC_MESSAGES/domain.mo is a file.
bool has_catalog(const char *dir, std::string_view lang, const char *domain)
{
	char path[PATH_MAX];
	const int n = snprintf(path, sizeof path, "%s/%.*s/LC_MESSAGES/%s.mo", dir,
			static_cast<int>(lang.size()), lang.data(), domain);
	struct stat st;
	return n > 0 && static_cast<size_t>(n) < sizeof path
			&& stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// share/locale in the parent of the program's directory (/p/bin/velk gives
// /p/share/locale); false when the program's place cannot be told.
bool beside_dir(char *buf, size_t size)
{
	const ssize_t n = readlink("/proc/self/exe", buf, size);
	if (n <= 0 || static_cast<size_t>(n) >= size)
		return false;
	buf[n] = '\0';

	for (int i = 0; i < 2; ++i) {
		char *slash = strrchr(buf, '/');
		if (slash == nullptr)
			return false;
		*slash = '\0';
	}

	const size_t len = strlen(buf);
	if (len + sizeof beside_suffix > size)
		return false;
	memcpy(buf + len, beside_suffix, sizeof beside_suffix);
	return true;
}

// Which directory has a catalog for the language name (LL_CC.CODESET@MOD,
// each part but LL optional) or for one of its shorter forms, tried from
// the longest in the order gettext tries them; null for neither.
const char *dir_for(std::string_view name, const char *beside,
		const char *configured, const char *domain)
{
	const size_t lang_end = std::min(name.find_first_of("_.@"), name.size());
	const size_t mod_at = std::min(name.find('@'), name.size());
	const size_t code_at = std::min(view_head(name, mod_at).find('.'), mod_at);
	const std::string_view lang = view_head(name, lang_end);
	const std::string_view parts[] = {
		view_sub(name, code_at, mod_at - code_at),        // .CODESET
		view_sub(name, lang_end, code_at - lang_end),     // _CC
		view_from(name, mod_at),                          // @MOD
	};

	// Bit 0 of mask keeps the codeset, bit 1 the territory, bit 2 the
	// modifier: counting down gives gettext's order.
	for (int mask = 7; mask >= 0; --mask) {
		char variant[256];
		size_t len = lang.size();
		if (len >= sizeof variant)
			return nullptr;
		memcpy(variant, lang.data(), len);

		// Territory before codeset before modifier, as the name has them.
		bool usable = true;
		for (const int part : {1, 0, 2}) {
			if ((mask & (1 << part)) == 0)
				continue;
			const std::string_view p = parts[part];
			if (p.empty() || len + p.size() >= sizeof variant) {
				usable = false;
				break;
			}
			memcpy(variant + len, p.data(), p.size());
			len += p.size();
		}
		if (!usable)
			continue;

		const std::string_view v(variant, len);
		if (has_catalog(beside, v, domain))
			return beside;
		if (has_catalog(configured, v, domain))
			return configured;
	}
	return nullptr;
}

// The directory of the catalog that gettext takes for the user's languages:
// LANGUAGE, a list separated by colons, or else the messages locale. The
// first language with a catalog in either directory decides.
const char *choose_dir(const char *beside, const char *configured,
		const char *domain)
{
	const char *locale = setlocale(LC_MESSAGES, nullptr);
	if (locale == nullptr || strcmp(locale, "C") == 0
			|| strcmp(locale, "POSIX") == 0)
		return configured;

	// gettext reads LANGUAGE only in a locale other than C.
	const char *language = getenv("LANGUAGE");
	std::string_view list = language != nullptr && *language != '\0'
			? language : locale;
	while (!list.empty()) {
		const size_t colon = std::min(list.find(':'), list.size());
		const std::string_view name = view_head(list, colon);
		list.remove_prefix(std::min(colon + 1, list.size()));

		// The untranslated texts come before the rest of the list.
		if (name == "C" || name == "POSIX")
			break;
		if (name.empty())
			continue;
		if (const char *dir = dir_for(name, beside, configured, domain))
			return dir;
	}
	return configured;
}

} // namespace

const char *morlib_bindtextdomain(const char *domain, const char *configured_dir)
{
	char beside[PATH_MAX];
	const char *dir = configured_dir;
	if (beside_dir(beside, sizeof beside) && strcmp(beside, configured_dir) != 0)
		dir = choose_dir(beside, configured_dir, domain);
	return bindtextdomain(domain, dir);
}
