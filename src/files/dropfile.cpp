// dropfile.cpp - the BBS's drop file DORINFO<n>.DEF.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/files.h"
#include "state.h"

// A drop-file line: 80 characters, line feed included, and the zero.
enum { INFOLEN = 81 };

// Copies at most n - 1 characters of `src` into `dst` (n bytes), always
// ending it with a zero.
static void copycut(char* dst, const char* src, size_t n) {
    size_t len = std::strlen(src);
    if (len > n - 1) len = n - 1;
    std::memcpy(dst, src, len);
    dst[len] = '\0';
}

// A number from a drop-file line, limited to what a 16-bit unsigned field can
// hold: a speed or limit above it becomes the largest value, never a small
// one by wrapping (115200 must not turn into a slow line or a local run).
static uint16_t number16(const char* s, int negative_is_zero) {
    long v = std::strtol(s, NULL, 10);
    if (v > 65535L) return 65535;
    if (v < 0 && negative_is_zero) return 0;
    return (uint16_t)v;
}

char* STRIPCR(char* s) {
    size_t len = std::strlen(s);
    while (len > 0 && (s[len - 1] == '\n' || s[len - 1] == '\r')) s[--len] = '\0';
    return s;
}

void READINFO(void) {
    char filename[INFOLEN];
    char line[INFOLEN];
    std::snprintf(filename, sizeof filename, "%sDORINFO%d.DEF", path, nodenumber);

    DOSFILE* fp = dos_fopen(filename, "rt");
    if (fp == NULL) return;

    for (int n = 1; n <= 12; n++) {
        if (dos_fgets(line, INFOLEN, fp) == NULL) break;
        switch (n) {
            case 1:
                copycut(system_name, STRIPCR(line), sizeof system_name);
                break;
            case 4: {
                // The number after "COM"; a line that ends sooner holds none.
                long port = std::strlen(line) > 3 ? std::strtol(line + 3, NULL, 10) : 0;
                if (port >= 1 && port <= 255) commport = (unsigned char)(port - 1);
                break;
            }
            case 5:
                baud = number16(line, 0);
                break;
            case 7:
                copycut(username, STRIPCR(line), sizeof username);
                break;
            case 8: {
                // First name, one blank and the last name, cut to 35 in all.
                char full[sizeof username + INFOLEN];
                std::snprintf(full, sizeof full, "%s %s", username, STRIPCR(line));
                copycut(username, full, sizeof username);
                break;
            }
            case 10:
                if (std::strtol(line, NULL, 10) != 0) graphics = 1;
                break;
            case 12:
                timelimit = number16(line, 1);
                break;
            default:
                break;  // read past
        }
    }
    dos_fclose(fp);
}
