/*
 * Hands the command line unchanged to velk_main.
 */
#include "main.h"

int main(int argc, char **argv)
{
	// If this returns, main's exit status is 0.
	velk_main(argc, argv);
}
