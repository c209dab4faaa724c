#pragma once
#include "discovery/table_routines.h"
