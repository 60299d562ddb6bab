// state.cpp - the door's program-wide state, with its initial values.
#include "door/state.h"

unsigned char graphics = 0;
uint16_t baud = 0;
unsigned char commport = 0;
uint16_t timelimit = 30;
unsigned char numlines = 24;
// The caller's name until the drop file gives one (a drop file that ends
// before its name line leaves it): the door's built-in name, by design,
// not a leftover. Keep it.
char username[36] = "Rowan Pelly";
long usernumber = 0;
char system_name[64] = "";
int16_t nodenumber = 1;
char path[MAXPATH] = "";
char dropfile[MAXPATH] = "";
char dropdir[MAXPATH] = "";
int32_t callerhandle = -1;
unsigned char chatting = 0;
struct clocktime starter = {0, 0, 0, 0};
union REGS rg;
uint32_t startt = 0;

int16_t numoptions = 0;
char options[MAXOPTIONS][OPTIONLEN];
int16_t tmslp[MAXOPTIONS];
int16_t readop[MAXOPTIONS];
char flag[OPTIONLEN] = "";

struct userrecord user;

uint32_t door_time = 0;
uint16_t warned = 0;
unsigned char byebye = 0;
unsigned char previewing = 0;
uint16_t lastsec = 0;
struct clocktime dos_time = {0, 0, 0, 0};
long lastreading = -1;

size_t clearsent = 0;

int done = 0;
