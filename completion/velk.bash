# Bash completion for velk and its alias names (unvelk, velkcat, lzma,
# unlzma, lzcat), hdrpeek, velkdec and alonedec.
#
# Self-contained: it needs only bash's compgen and compopt, not the
# bash-completion package. The words are taken from COMP_LINE up to the
# cursor, split at white space as the programs will see them, so that
# "--format=lz" is one word whatever COMP_WORDBREAKS says; the replies are
# then cut at the last word-break character, where readline starts the text
# it replaces.

# velk's options; a trailing "=" marks a required value, which may also be
# the next word.
_velk_long_options='--compress --decompress --uncompress --test --list
	--keep --force --stdout --to-stdout --no-sparse --suffix= --files --files0
	--format= --check= --memlimit-compress= --memlimit-decompress=
	--memlimit-mt-decompress= --memlimit= --memory= --no-adjust --threads=
	--block-size= --block-list= --flush-timeout= --no-sync
	--single-stream --range= --ignore-check --extreme --fast --best
	--filters= --filters1= --filters2= --filters3= --filters4= --filters5=
	--filters6= --filters7= --filters8= --filters9= --filters-help
	--lzma1 --lzma2 --x86 --arm64 --powerpc --ia64 --arm --armthumb --sparc
	--delta --quiet --verbose --no-warn --robot --info-memory --help
	--long-help --version'
_velk_short_options='-z -d -t -l -k -f -c -S -F -C -0 -1 -2 -3 -4 -5 -6 -7
	-8 -9 -e -M -T -q -v -Q -h -H -V'
# Short options that take a value, in the same word or the next.
_velk_short_values=CFMST

# COMPREPLY from candidates for the whole current word $1: each cut where
# readline's replaced text starts, after the word's last break character.
_velk_reply()
{
	local cur=$1 cut=0 i c
	shift
	for ((i = ${#cur} - 1; i >= 0; i--)); do
		if [[ $COMP_WORDBREAKS == *"${cur:i:1}"* ]]; then
			cut=$((i + 1))
			break
		fi
	done
	COMPREPLY=()
	for c; do
		COMPREPLY+=("${c:cut}")
	done
	# A reply that asks for more (a value, another sub-option) gets no space.
	for c in "${COMPREPLY[@]}"; do
		if [[ $c == *[=,] ]]; then
			compopt -o nospace 2>/dev/null
			break
		fi
	done
}

# The words of the command line up to the cursor into _velk_words; the last
# one is the word being completed (empty after white space).
_velk_split()
{
	local line=${COMP_LINE:0:COMP_POINT}
	read -ra _velk_words <<<"$line"
	if [[ -z $line || $line == *[[:space:]] ]]; then
		_velk_words+=("")
	fi
}

# Candidates for a file name $2 that follows the text $1 in the current
# word: directories, and files ending in one of the suffixes given after
# them (any file when none is given).
_velk_files()
{
	local before=$1 name=$2 f s
	shift 2
	local -a out=()
	compopt -o filenames 2>/dev/null
	while IFS= read -r f; do
		if [[ $# -eq 0 || -d $f ]]; then
			out+=("$before$f")
			continue
		fi
		for s; do
			if [[ $f == ?*"$s" ]]; then
				out+=("$before$f")
				break
			fi
		done
	done < <(compgen -f -- "$name")
	_velk_reply "$before$name" "${out[@]}"
}

# The long option that word $1 (without a value) names: the option itself
# or the only one it abbreviates, as getopt_long takes it; empty if none.
_velk_resolve()
{
	local word=$1 o found=
	for o in $_velk_long_options; do
		o=${o%=}
		if [[ $o == "$word" ]]; then
			echo "$o"
			return
		fi
		if [[ $o == "$word"* ]]; then
			[[ -n $found ]] && return
			found=$o
		fi
	done
	echo "$found"
}

# What an option given on the line sets: mode, format and suffix are the
# caller's locals.
_velk_note()
{
	local opt=$1 value=$2
	case $opt in
	-z | --compress) mode=compress ;;
	-d | --decompress | --uncompress) mode=decompress ;;
	-t | --test) mode=test ;;
	-l | --list) mode=list ;;
	-F | --format)
		case $value in
		alone) format=lzma ;;
		*) format=$value ;;
		esac
		;;
	-S | --suffix) suffix=$value ;;
	esac
}

# Candidates for the value of option $1, the value typed so far being $2
# and the text before it in the word $3.
_velk_values()
{
	local opt=$1 value=$2 before=$3 cur=$3$2 v
	local -a cands=()
	case $opt in
	-F | --format) cands=(auto velk lzma alone lzip raw) ;;
	-C | --check) cands=(none crc32 crc64 sha256) ;;
	--files | --files0)
		_velk_files "$before" "$value"
		return
		;;
	--filters | --filters[1-9])
		# Filter names, each after the "--" that separates it from the
		# one before; a filter's options are left to the user.
		local piece=${value##*--}
		if [[ $piece != *[:=]* ]]; then
			before+=${value%"$piece"}
			value=$piece
			cands=(lzma2 lzma1 x86 arm64 powerpc ia64 arm armthumb sparc delta)
		fi
		;;
	--lzma1 | --lzma2 | --x86 | --arm64 | --powerpc | --ia64 | --arm | \
		--armthumb | --sparc | --delta)
		# A comma-separated list of name=value: complete the last one.
		local done_part= piece=$value
		if [[ $value == *,* ]]; then
			done_part=${value%,*},
			piece=${value##*,}
		fi
		before+=$done_part
		if [[ $piece == *=* ]]; then
			before+=${piece%%=*}=
			value=${piece#*=}
			case ${piece%%=*} in
			mode) cands=(fast normal) ;;
			mf) cands=(hc3 hc4 bt2 bt3 bt4) ;;
			preset) cands=(0 1 2 3 4 5 6 7 8 9) ;;
			esac
		else
			value=$piece
			case $opt in
			--lzma1 | --lzma2)
				cands=(preset= dict= lc= lp= pb= mode= nice= mf= depth=) ;;
			--delta) cands=(dist=) ;;
			*) cands=(start=) ;;
			esac
		fi
		;;
	esac
	local -a out=()
	for v in "${cands[@]}"; do
		[[ $v == "$value"* ]] && out+=("$before$v")
	done
	_velk_reply "$cur" "${out[@]}"
}

_velk()
{
	local cmd=${1##*/} mode=compress format=auto suffix=
	case $cmd in
	*velkcat* | *unvelk*) mode=decompress ;;
	*lzcat* | *unlzma*)
		mode=decompress
		format=lzma
		;;
	*lzma*) format=lzma ;;
	esac

	local -a _velk_words
	_velk_split
	local n=$((${#_velk_words[@]} - 1)) cur=${_velk_words[-1]}
	local pending= ended= i j w o letter

	# The words before the cursor: their mode, format and suffix, and an
	# option whose value is the next word.
	for ((i = 1; i < n; i++)); do
		w=${_velk_words[i]}
		if [[ -n $pending ]]; then
			_velk_note "$pending" "$w"
			pending=
		elif [[ -n $ended || $w != -?* ]]; then
			continue
		elif [[ $w == -- ]]; then
			ended=1
		elif [[ $w == --*=* ]]; then
			_velk_note "$(_velk_resolve "${w%%=*}")" "${w#*=}"
		elif [[ $w == --* ]]; then
			o=$(_velk_resolve "$w")
			_velk_note "$o"
			[[ $_velk_long_options == *"$o="* ]] && pending=$o
		else
			for ((j = 1; j < ${#w}; j++)); do
				letter=${w:j:1}
				if [[ $_velk_short_values == *"$letter"* ]]; then
					if ((j + 1 < ${#w})); then
						_velk_note "-$letter" "${w:j+1}"
					else
						pending=-$letter
					fi
					break
				fi
				_velk_note "-$letter"
			done
		fi
	done

	if [[ -n $pending ]]; then
		_velk_values "$pending" "$cur" ""
		return
	fi
	if [[ -z $ended && $cur == -* ]]; then
		if [[ $cur == --*=* ]]; then
			_velk_values "$(_velk_resolve "${cur%%=*}")" "${cur#*=}" "${cur%%=*}="
		elif [[ $cur == - || $cur == --* ]]; then
			local -a opts
			mapfile -t opts < <(compgen -W "$_velk_long_options $_velk_short_options" -- "$cur")
			_velk_reply "$cur" "${opts[@]}"
		else
			# A cluster of short options, maybe ending in a value.
			for ((j = 1; j < ${#cur}; j++)); do
				letter=${cur:j:1}
				if [[ $_velk_short_values == *"$letter"* ]]; then
					_velk_values "-$letter" "${cur:j+1}" "${cur:0:j+1}"
					return
				fi
			done
			_velk_reply "$cur" "$cur"
		fi
		return
	fi

	local -a suffixes=()
	case $mode in
	compress) ;;
	list) suffixes=(.velk .tvelk) ;;
	*)
		case $format in
		velk) suffixes=(.velk .tvelk) ;;
		lzma) suffixes=(.lzma .tlz) ;;
		lzip) suffixes=(.lz) ;;
		raw) ;;
		*) suffixes=(.velk .tvelk .lzma .tlz .lz) ;;
		esac
		;;
	esac
	if [[ $mode != compress && -n $suffix ]]; then
		suffixes+=("$suffix")
	fi
	_velk_files "" "$cur" "${suffixes[@]}"
}

# A program with a few options and no option values: OPTIONS, or after
# "--" or for any other word the files with one of the SUFFIXES.
_velk_simple()
{
	local options=$1
	shift
	local -a _velk_words
	_velk_split
	local cur=${_velk_words[-1]} w
	for w in "${_velk_words[@]:1:${#_velk_words[@]}-2}"; do
		[[ $w == -- ]] && break
	done
	if [[ $w != -- && $cur == -* ]]; then
		local -a opts
		mapfile -t opts < <(compgen -W "$options" -- "$cur")
		_velk_reply "$cur" "${opts[@]}"
	else
		_velk_files "" "$cur" "$@"
	fi
}

# hdrpeek: --help, --version and .lzma files.
_velk_hdrpeek()
{
	_velk_simple '--help --version' .lzma .tlz
}

# velkdec and alonedec: their few options, and the files of their format.
_velk_dec()
{
	local options='-c -d -k -q -Q -h -V --stdout --to-stdout --decompress
		--uncompress --keep --quiet --no-warn --help --version'
	if [[ ${1##*/} == *alonedec* ]]; then
		_velk_simple "$options" .lzma .tlz
	else
		_velk_simple "$options" .velk .tvelk
	fi
}

complete -F _velk velk unvelk velkcat lzma unlzma lzcat
complete -F _velk_hdrpeek hdrpeek
complete -F _velk_dec velkdec alonedec
