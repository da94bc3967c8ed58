#include "local_gateway/local_reads/native_local_reads.hpp"

#include "local_gateway/answers.hpp"

namespace local_gateway::local_reads {

base::js::JsObject ok_spread(const base::js::JsObject& object) {
  base::js::JsObject out;
  out.set("ok", base::js::JsValue(true));
  out.set(kServedBy, base::js::JsValue(kLocalGateway));
  for (const auto& entry : object.entries) {
    out.set(entry.key, entry.value);
  }
  return out;
}

}  // namespace local_gateway::local_reads
