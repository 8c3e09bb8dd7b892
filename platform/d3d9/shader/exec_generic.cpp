// The executor's kernel for the baseline instruction set (SSE2 on x86-64).
#include <cmath>
#include <cstring>

#include "exec_form.h"


namespace mg::shader {
namespace generic_isa {
#include "exec_kernel.h"
}  // namespace generic_isa

unsigned run_generic(const CompiledProgram &p, const RunArgs &args) {
  generic_isa::Machine m(p, args);
  return m.run();
}

}  // namespace mg::shader
