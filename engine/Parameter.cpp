#include "Parameter.h"

// Every field zero or empty: id 0 is what tells a lookup's caller that no parameter was found.
Parameter Parameter::invalid;
