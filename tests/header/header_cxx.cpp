// The public header compiles as C++ with its records laid out as in C.
#include <cstddef>
#include <type_traits>
#include <vsan.h>

static_assert(std::is_standard_layout_v<vsan_bitmap>);
static_assert(std::is_trivially_copyable_v<vsan_fctimer_values>);
static_assert(sizeof(vsan_port_list) == 4);

int main()
{
    return VSAN_PORT_LIST_SIZE(2) == 28 ? 0 : 1;
}
