#include "store/lmdb/env.h"

namespace veltor::lmdb {

std::expected<std::shared_ptr<Environment>, std::string> Environment::open(const std::string&, const EnvOptions&) {
    return std::unexpected(std::string("not yet available"));
}

Environment::~Environment() {
    if (env_) mdb_env_close(env_);
}

}  // namespace veltor::lmdb
