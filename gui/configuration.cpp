/*
 * Defines CONFIG; its value stays empty until start-up fills it.
 */
#include "gui/configuration.hpp"

namespace ferndocket {

GlobalConfiguration CONFIG;

}  // namespace ferndocket
