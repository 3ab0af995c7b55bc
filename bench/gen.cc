// bench_gen: deterministic test data for the benchmarks.
//
//   bench_gen KIND SIZE SEED OUTPUT
//
// KIND is text, binary, zeros (mostly zero with long runs) or random; SIZE
// takes a K, M or G suffix (powers of 1024). The same arguments always give
// the same bytes, on any machine.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// xoshiro256** seeded through splitmix64: fast, and fixed by its definition.
struct Rng {
	uint64_t s[4];

	explicit Rng(uint64_t seed)
	{
		for (uint64_t &w : s) {
			seed += 0x9e3779b97f4a7c15ULL;
			uint64_t z = seed;
			z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
			z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
			w = z ^ (z >> 31);
		}
	}

	static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

	uint64_t next()
	{
		const uint64_t result = rotl(s[1] * 5, 7) * 9;
		const uint64_t t = s[1] << 17;
		s[2] ^= s[0];
		s[3] ^= s[1];
		s[1] ^= s[2];
		s[0] ^= s[3];
		s[2] ^= t;
		s[3] = rotl(s[3], 45);
		return result;
	}

	// Uniform in [0, n), n > 0; the tiny bias of the multiply is irrelevant here.
	uint32_t below(uint32_t n) { return (uint32_t)(((next() >> 32) * n) >> 32); }
	double unit() { return (double)(next() >> 11) * (1.0 / 9007199254740992.0); }
};

// Output through one large buffer, cut off exactly at the requested size.
struct Sink {
	int fd;
	uint64_t left;
	uint8_t buf[1 << 20];
	size_t used = 0;

	bool full() const { return left == 0; }

	void put(uint8_t c)
	{
		if (left == 0)
			return;
		buf[used++] = c;
		--left;
		if (used == sizeof(buf))
			flush();
	}

	void put(const void *p, size_t n)
	{
		const uint8_t *b = static_cast<const uint8_t *>(p);
		for (size_t i = 0; i < n; ++i)
			put(b[i]);
	}

	void zeros(uint64_t n)
	{
		while (n > 0 && left > 0) {
			size_t room = sizeof(buf) - used;
			size_t k = n < room ? (size_t)n : room;
			if (k > left)
				k = (size_t)left;
			memset(buf + used, 0, k);
			used += k;
			left -= k;
			n -= k;
			if (used == sizeof(buf))
				flush();
		}
	}

	void flush()
	{
		size_t off = 0;
		while (off < used) {
			ssize_t w = write(fd, buf + off, used - off);
			if (w < 0) {
				if (errno == EINTR)
					continue;
				perror("bench_gen: write");
				exit(1);
			}
			off += (size_t)w;
		}
		used = 0;
	}
};

// Text: words from a fixed Zipf-distributed vocabulary, sentences and lines,
// and now and then a phrase repeated from the recent past, so that the
// match finder sees matches at short and long distances as in prose.
void gen_text(Rng &rng, Sink &out)
{
	static const char letters[] = "eeeeeeeeeeeettttttttaaaaaaaaooooooo"
		"iiiiiiinnnnnnnsssssshhhhhhrrrrrrddddllllcccuuummwwffggyyppbbvkjxqz";
	constexpr int vocab = 8192;
	static char words[vocab][16];
	static double cdf[vocab];
	double sum = 0;
	for (int i = 0; i < vocab; ++i) {
		int len = 1 + (int)rng.below(4) + (int)rng.below(4) + (int)rng.below(5);
		for (int j = 0; j < len; ++j)
			words[i][j] = letters[rng.below(sizeof(letters) - 1)];
		words[i][len] = '\0';
		sum += 1.0 / (i + 1.0);
		cdf[i] = sum;
	}

	// Ring of recent output for repeated phrases.
	constexpr size_t hist_size = 1 << 22;
	static uint8_t hist[hist_size];
	uint64_t produced = 0;
	int col = 0;
	bool capital = true;
	auto emit = [&](uint8_t c) {
		out.put(c);
		hist[produced++ & (hist_size - 1)] = c;
		col = c == '\n' ? 0 : col + 1;
	};

	while (!out.full()) {
		if (produced > 4096 && rng.below(100) < 12) {
			uint64_t span = produced < hist_size ? produced : hist_size;
			uint64_t dist = 16 + (rng.below(2) ? rng.below(256) : (uint64_t)(rng.unit() * (double)(span - 4096)));
			uint32_t len = 12 + rng.below(60);
			for (uint32_t k = 0; k < len && !out.full(); ++k) {
				uint8_t c = hist[(produced - dist) & (hist_size - 1)];
				emit(c);
			}
			continue;
		}
		double u = rng.unit() * sum;
		int lo = 0, hi = vocab - 1;
		while (lo < hi) {
			int mid = (lo + hi) / 2;
			if (cdf[mid] < u)
				lo = mid + 1;
			else
				hi = mid;
		}
		const char *w = words[lo];
		if (rng.below(40) == 0) {
			char num[24];
			int n = snprintf(num, sizeof(num), "%u", rng.below(100000));
			for (int k = 0; k < n; ++k)
				emit((uint8_t)num[k]);
		} else {
			for (int k = 0; w[k] != '\0'; ++k) {
				char c = w[k];
				if (capital && k == 0)
					c = (char)(c - 'a' + 'A');
				emit((uint8_t)c);
			}
		}
		capital = false;
		uint32_t p = rng.below(100);
		if (p < 6) {
			emit('.');
			capital = true;
		} else if (p < 11) {
			emit(',');
		}
		if (col > 64 + (int)rng.below(12)) {
			emit('\n');
			if (capital && rng.below(6) == 0)
				emit('\n');
		} else {
			emit(' ');
		}
	}
}

// One section of machine-like bytes: arrays of records with slowly changing
// fields, or instruction-like byte patterns with random operands.
void binary_section(Rng &rng, Sink &out, uint64_t len)
{
	static uint8_t patterns[256][8];
	static bool ready = false;
	if (!ready) {
		Rng p(0x0b1a7c0deULL);
		for (auto &pat : patterns)
			for (uint8_t &b : pat)
				b = (uint8_t)p.next();
		ready = true;
	}
	uint64_t start = out.left;
	auto done = [&] { return out.full() || start - out.left >= len; };
	if (rng.below(2) == 0) {
		uint32_t counter = rng.below(1 << 20);
		uint64_t base = 0x00007f0000000000ULL | ((uint64_t)rng.below(1 << 16) << 24);
		uint16_t type = (uint16_t)rng.below(16);
		while (!done()) {
			counter += 1 + rng.below(8);
			if (rng.below(8) == 0)
				type = (uint16_t)rng.below(16);
			uint64_t ptr = base + ((uint64_t)rng.below(1 << 16) << 4);
			uint32_t value = rng.below(4) == 0 ? (uint32_t)rng.next() : rng.below(1000);
			out.put(&counter, 4);
			out.put(&type, 2);
			out.zeros(2);
			out.put(&ptr, 8);
			out.put(&value, 4);
			out.zeros(4);
		}
	} else {
		while (!done()) {
			const uint8_t *pat = patterns[rng.below(64) + (rng.below(4) == 0 ? rng.below(192) : 0)];
			uint32_t n = 1 + rng.below(4);
			out.put(pat, n);
			uint32_t operands = rng.below(5);
			for (uint32_t k = 0; k < operands; ++k)
				out.put((uint8_t)(rng.below(3) == 0 ? rng.next() : rng.below(16)));
		}
	}
}

void gen_binary(Rng &rng, Sink &out)
{
	while (!out.full())
		binary_section(rng, out, 4096 + rng.below(60 * 1024));
}

// Mostly zeros: runs of 64 KiB to 2 MiB between short pieces of data, so
// that about one byte in a hundred is not zero.
void gen_zeros(Rng &rng, Sink &out)
{
	while (!out.full()) {
		out.zeros(65536 + rng.below(2 * 1024 * 1024 - 65536));
		binary_section(rng, out, 256 + rng.below(8192));
	}
}

void gen_random(Rng &rng, Sink &out)
{
	while (!out.full()) {
		uint64_t w = rng.next();
		out.put(&w, 8);
	}
}

bool parse_size(const char *s, uint64_t *size)
{
	char *end;
	errno = 0;
	unsigned long long v = strtoull(s, &end, 10);
	if (errno != 0 || end == s)
		return false;
	int shift = 0;
	switch (*end) {
	case '\0': break;
	case 'K': case 'k': shift = 10; ++end; break;
	case 'M': case 'm': shift = 20; ++end; break;
	case 'G': case 'g': shift = 30; ++end; break;
	default: return false;
	}
	if (*end == 'i')
		++end;
	if (*end == 'B')
		++end;
	if (*end != '\0')
		return false;
	*size = (uint64_t)v << shift;
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	uint64_t size;
	if (argc != 5 || !parse_size(argv[2], &size)) {
		fprintf(stderr, "usage: bench_gen text|binary|zeros|random SIZE SEED OUTPUT\n");
		return 2;
	}
	void (*gen)(Rng &, Sink &) = nullptr;
	if (strcmp(argv[1], "text") == 0)
		gen = gen_text;
	else if (strcmp(argv[1], "binary") == 0)
		gen = gen_binary;
	else if (strcmp(argv[1], "zeros") == 0)
		gen = gen_zeros;
	else if (strcmp(argv[1], "random") == 0)
		gen = gen_random;
	if (gen == nullptr) {
		fprintf(stderr, "bench_gen: unknown kind `%s'\n", argv[1]);
		return 2;
	}
	int fd = strcmp(argv[4], "-") == 0 ? 1 : open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0) {
		perror(argv[4]);
		return 1;
	}
	static Sink out;
	out.fd = fd;
	out.left = size;
	Rng rng(strtoull(argv[3], nullptr, 0));
	gen(rng, out);
	out.flush();
	if (fd != 1 && close(fd) != 0) {
		perror(argv[4]);
		return 1;
	}
	return 0;
}
