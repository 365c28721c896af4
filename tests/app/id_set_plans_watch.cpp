// Every statement this binary's tests make the program prepare is watched for a read of a set of
// ids that walks its table (support/id_set_plans.hpp).
#include "support/id_set_plans.hpp"
