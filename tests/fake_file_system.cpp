#include "fake_file_system.h"

#include <algorithm>
#include <cerrno>
#include <new>

std::string_view step_name(fake_step step) {
  switch (step) {
    case fake_step::open_listdata:
      return "open_listdata";
    case fake_step::fill_standard:
      return "fill_standard";
    case fake_step::identify_listdata:
      return "identify_listdata";
    case fake_step::read_listdata:
      return "read_listdata";
    case fake_step::identify_outlist_name:
      return "identify_outlist_name";
    case fake_step::open_outlist:
      return "open_outlist";
    case fake_step::identify_outlist:
      return "identify_outlist";
    case fake_step::keep_outlist:
      return "keep_outlist";
    case fake_step::lock_outlist:
      return "lock_outlist";
    case fake_step::empty_outlist:
      return "empty_outlist";
    case fake_step::write_outlist:
      return "write_outlist";
    case fake_step::read_storage:
      return "read_storage";
    case fake_step::close_outlist:
      return "close_outlist";
  }
  return "?";
}

// An open file of the run: counted while open, so that a test sees what
// the driver left open.
class fake_open_file {
 public:
  fake_open_file(fake_file_system& files, fake_file_ref file, std::string path)
      : files_(files), file_(std::move(file)), path_(std::move(path)) {
    ++files_.open_files_;
  }
  fake_open_file(const fake_open_file&) = delete;
  fake_open_file& operator=(const fake_open_file&) = delete;
  ~fake_open_file() { close(); }

  // Returns false when it was closed already.
  bool close() {
    if (closed_) return false;
    closed_ = true;
    --files_.open_files_;
    return true;
  }
  [[nodiscard]] bool closed() const { return closed_; }

  fake_file_system& files_;
  fake_file_ref file_;
  std::string path_;
  std::size_t position_ = 0;

 private:
  bool closed_ = false;
};

// A file the fake's checks compare, by the path the driver gave.
class fake_checked {
 public:
  [[nodiscard]] virtual const std::string& checked_path() const = 0;

 protected:
  fake_checked() = default;
  fake_checked(const fake_checked&) = default;
  fake_checked& operator=(const fake_checked&) = default;
  ~fake_checked() = default;
};

class fake_listdata final : public listdata_file, public fake_checked {
 public:
  fake_listdata(fake_file_system& files, const fake_file_ref& file, const std::string& path,
                file_identity identity)
      : listdata_file(std::move(identity)), open_(files, file, path) {}

  [[nodiscard]] const std::string& checked_path() const override { return open_.path_; }

  read_result read(unsigned char* buffer, std::size_t capacity) override {
    fake_file_system& files = open_.files_;
    if (ended_) {
      files.misuse("a read of " + open_.path_ + " after its end or failure");
      return {0, read_status::end_of_input, 0};
    }
    const fake_file_system::effect outcome = files.take(fake_step::read_listdata, open_.path_);
    const std::string& bytes = open_.file_->bytes;
    std::size_t count = std::min(capacity, bytes.size() - open_.position_);
    // A read that fails delivers only the bytes it was told to.
    if (outcome.limited || outcome.error != 0) count = std::min(count, outcome.bytes);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(open_.position_), count, buffer);
    open_.position_ += count;
    if (outcome.error != 0) {
      ended_ = true;
      return {count, read_status::failed, outcome.error};
    }
    if (count == 0) {
      ended_ = true;
      return {0, read_status::end_of_input, 0};
    }
    return {count, read_status::more, 0};
  }

 private:
  fake_open_file open_;
  bool ended_ = false;
};

// A list's name as looked at: the name, and the looks it has left.
class fake_outlist_name final : public outlist_name, public fake_checked {
 public:
  fake_outlist_name(file_identity identity, std::string path, int looks)
      : outlist_name(std::move(identity)), path_(std::move(path)), looks_(looks) {}

  [[nodiscard]] const std::string& checked_path() const override { return path_; }
  int& looks() { return looks_; }

 private:
  std::string path_;
  int looks_;
};

class fake_outlist final : public outlist_file, public fake_checked {
 public:
  fake_outlist(fake_file_system& files, const fake_file_ref& file, const std::string& path,
               outlist_origin origin, file_identity identity, int looks)
      : outlist_file(std::move(identity), origin), open_(files, file, path), looks_(looks) {}
  fake_outlist(const fake_outlist&) = delete;
  fake_outlist& operator=(const fake_outlist&) = delete;

  [[nodiscard]] const std::string& checked_path() const override { return open_.path_; }

  void lock() override { (void)open_.files_.take(fake_step::lock_outlist, open_.path_); }

  ~fake_outlist() override {
    // Made under its name and not kept: the name goes, while it is this
    // file's. Made without one, it is gone with the run's hold of it.
    if (!must_discard() || origin() != outlist_origin::made_named) return;
    fake_file_system& files = open_.files_;
    if (files.file_at(open_.path_) == open_.file_) files.remove(open_.path_);
  }

 private:
  keep_result name_made_list() override {
    fake_file_system& files = open_.files_;
    for (;;) {
      const fake_file_system::effect outcome = files.take(fake_step::keep_outlist, open_.path_);
      // EEXIST: the system says another file has the name.
      if (outcome.error != 0 && outcome.error != EEXIST) {
        return {keep_outcome::failed, outcome.error};
      }
      const fake_file_system::place place = files.find(open_.path_);
      if (!place.file && outcome.error == 0) {
        if (!place.folder) return {keep_outcome::failed, place.error};
        files.link(open_.path_, open_.file_);
        return {keep_outcome::kept, 0};
      }
      // Another file took the name: it is the list now, opened in its
      // place. One that went again leaves the name to ours, at the cost of
      // a look.
      outlist_opening taken = files.open_list(open_.path_, looks_);
      if (taken.outcome == outlist_outcome::cannot_identify) {
        return {keep_outcome::failed, EEXIST};
      }
      if (taken.outcome != outlist_outcome::opened) {
        return {keep_outcome::failed, taken.saved_errno};
      }
      auto& other = static_cast<fake_outlist&>(*taken.file);
      if (other.origin() != outlist_origin::existing) continue;
      open_.file_ = other.open_.file_;
      open_.position_ = 0;
      became(other.identity(), outlist_origin::existing);
      return {keep_outcome::replaced, 0};
    }
  }

  int truncate() override {
    fake_file_system& files = open_.files_;
    const fake_file_system::effect outcome = files.take(fake_step::empty_outlist, open_.path_);
    if (outcome.error != 0) return outcome.error;
    // As ftruncate: only a regular file can be cut.
    if (open_.file_->identity.kind != file_kind::regular) return EINVAL;
    open_.file_->bytes.clear();
    return 0;
  }

  std::size_t write_some(const char* bytes, std::size_t size, int& error) override {
    fake_file_system& files = open_.files_;
    if (open_.closed()) {
      files.misuse("a write to " + open_.path_ + " after its close");
      error = EBADF;
      return 0;
    }
    const fake_file_system::effect outcome = files.take(fake_step::write_outlist, open_.path_);
    if (outcome.error != 0) {
      error = outcome.error;
      return 0;
    }
    std::size_t count = size;
    if (const auto limit = files.write_limits_.find(open_.path_);
        limit != files.write_limits_.end()) {
      count = std::min(count, limit->second);
    }
    if (outcome.limited) count = std::min(count, outcome.bytes);
    put(std::string_view(bytes, count));
    return count;
  }

  int close() override {
    fake_file_system& files = open_.files_;
    if (!open_.close()) {
      files.misuse("a second close of " + open_.path_);
      return EBADF;
    }
    return files.take(fake_step::close_outlist, open_.path_).error;
  }

  // Where the bytes go: into a file at the list's position, to the end of
  // a pipe, nowhere for a device without data.
  void put(std::string_view bytes) {
    std::string& held = open_.file_->bytes;
    switch (open_.file_->identity.kind) {
      case file_kind::pipe:
        held.append(bytes);
        return;
      case file_kind::no_data:
        return;
      default:
        if (held.size() < open_.position_ + bytes.size()) {
          held.resize(open_.position_ + bytes.size());
        }
        held.replace(open_.position_, bytes.size(), bytes);
        open_.position_ += bytes.size();
        return;
    }
  }

  fake_open_file open_;
  int looks_;
};

fake_file_ref fake_file_system::new_file(std::string bytes, file_kind kind) {
  auto file = std::make_shared<fake_file>();
  file->identity.kind = kind;
  // A disk is known by its device number; anything else by a volume and
  // a file number, all on one volume.
  file->identity.key = kind == file_kind::disk
                           ? file_key{key_space::device_number, next_file_, 0, 0}
                           : file_key{key_space::volume_file, 1, next_file_, 0};
  file->identity.file_system = file_system_class::plain;
  file->identity.storage.read = true;
  ++next_file_;
  file->bytes = std::move(bytes);
  return file;
}

fake_file_ref fake_file_system::add_file(const std::string& name, std::string bytes,
                                         file_kind kind) {
  fake_file_ref file = new_file(std::move(bytes), kind);
  link(name, file);
  return file;
}

fake_file_ref fake_file_system::add_folder(const std::string& name) {
  return add_file(name, {}, file_kind::folder);
}

void fake_file_system::link(const std::string& name, fake_file_ref file) {
  names_[name] = std::move(file);
}

void fake_file_system::remove(const std::string& name) {
  names_.erase(name);
}

fake_file_ref fake_file_system::file_at(const std::string& name) const {
  const auto found = names_.find(name);
  return found == names_.end() ? nullptr : found->second;
}

fake_file_ref fake_file_system::held(const std::string& path) const {
  const auto found = held_.find(path);
  return found == held_.end() ? nullptr : found->second.lock();
}

void fake_file_system::look_as(const std::string& name, file_identity identity) {
  looks_[name] = std::move(identity);
}

void fake_file_system::take_at_most(const std::string& path, std::size_t bytes) {
  write_limits_[path] = bytes;
}

fake_fault& fake_file_system::when(fake_step step, const std::string& path, int at) {
  return faults_.emplace_back(step, path, at);
}

fake_file_system::place fake_file_system::find(const std::string& name) const {
  place found;
  found.file = file_at(name);
  if (found.file) return found;
  if (const auto held_name = held_names_.find(name); held_name != held_names_.end()) {
    found.file = held(held_name->second);
    if (!found.file) found.error = ENOENT;
    return found;
  }
  const std::size_t slash = name.rfind('/');
  found.last = slash == std::string::npos ? name : name.substr(slash + 1);
  if (found.last.empty()) {
    // An empty name, or one that ends in a slash: no file can be made so.
    found.error = ENOENT;
    return found;
  }
  if (slash == std::string::npos) {
    found.folder = current_folder_;
    return found;
  }
  const fake_file_ref folder = file_at(name.substr(0, slash));
  if (!folder) {
    found.error = ENOENT;
  } else if (folder->identity.kind != file_kind::folder) {
    found.error = ENOTDIR;
  } else {
    found.folder = folder;
  }
  return found;
}

fake_file_system::effect fake_file_system::take(fake_step step, const std::string& path) {
  steps_.push_back({step, path});
  const int count = ++counts_[{step, path}];
  for (fake_fault& fault : faults_) {
    if (fault.step_ != step || fault.path_ != path || fault.at_ != count) continue;
    fault.fired_ = true;
    if (fault.meanwhile_) fault.meanwhile_();
    if (fault.out_of_memory_) throw std::bad_alloc();
    return {fault.error_, fault.limited_, fault.bytes_};
  }
  return {};
}

// An opening that failed so.
template <typename Opening, typename Outcome>
Opening failed(Outcome outcome, int error) {
  Opening opening;
  opening.outcome = outcome;
  opening.saved_errno = error;
  return opening;
}

listdata_opening fake_file_system::open_listdata(const std::string& path) {
  if (const int error = take(fake_step::open_listdata, path).error; error != 0) {
    return failed<listdata_opening>(listdata_outcome::cannot_open, error);
  }
  const place found = find(path);
  if (!found.file) {
    return failed<listdata_opening>(listdata_outcome::cannot_open,
                                    found.folder ? ENOENT : found.error);
  }
  if (standard_closed_) {
    if (const int error = take(fake_step::fill_standard, path).error; error != 0) {
      return failed<listdata_opening>(listdata_outcome::cannot_fill_standard, error);
    }
  }
  if (const int error = take(fake_step::identify_listdata, path).error; error != 0) {
    return failed<listdata_opening>(listdata_outcome::cannot_identify, error);
  }
  // A folder opens, but is no listing.
  if (found.file->identity.kind == file_kind::folder) {
    return failed<listdata_opening>(listdata_outcome::cannot_open, EISDIR);
  }
  held_[path] = found.file;
  return listdata_opened(
      std::make_unique<fake_listdata>(*this, found.file, path, seen(*found.file, false)));
}

file_identity fake_file_system::seen(const fake_file& file, bool made) {
  file_identity identity = file.identity;
  identity.made_by_run = made;
  identity.seen_at = ++seen_;
  return identity;
}

name_lookup fake_file_system::look_at_outlist(const std::string& path) {
  // Each look at a name spends one of its looks, as a walk does.
  int looks = kMaxNameLooks - 1;
  if (const int error = take(fake_step::identify_outlist_name, path).error; error != 0) {
    return {error, nullptr};
  }
  file_identity identity;
  const place found = find(path);
  if (const auto look = looks_.find(path); look != looks_.end()) {
    identity = look->second;
  } else if (found.file) {
    identity = found.file->identity;
  } else if (found.folder) {
    // Known by the folder it would be made in, and its name there.
    identity = found.folder->identity;
    identity.kind = file_kind::not_made_yet;
    identity.name_in_folder = found.last;
  } else {
    // Opening it will say why.
    identity.kind = file_kind::known_when_opened;
  }
  identity.seen_at = ++seen_;
  return {0, std::make_unique<fake_outlist_name>(std::move(identity), path, looks)};
}

outlist_opening fake_file_system::open_outlist(std::unique_ptr<outlist_name> name) {
  // A name that led nowhere is looked at again, as any.
  auto& looked = static_cast<fake_outlist_name&>(*name);
  return open_list(looked.checked_path(), looked.looks());
}

outlist_opening fake_file_system::open_list(const std::string& path, int& looks) {
  if (looks == 0) return failed<outlist_opening>(outlist_outcome::cannot_open, EEXIST);
  --looks;
  if (const int error = take(fake_step::open_outlist, path).error; error != 0) {
    return failed<outlist_opening>(outlist_outcome::cannot_open, error);
  }
  const place found = find(path);
  fake_file_ref file = found.file;
  outlist_origin origin = outlist_origin::existing;
  if (file && file->identity.kind == file_kind::folder) {
    return failed<outlist_opening>(outlist_outcome::cannot_open, EISDIR);
  }
  if (!file) {
    if (!found.folder) {
      return failed<outlist_opening>(outlist_outcome::cannot_open, found.error);
    }
    file = new_file({});
    if (shape_made_) shape_made_(file->identity);
    if (making_ == list_making::under_name) {
      link(path, file);
      origin = outlist_origin::made_named;
    } else {
      origin = outlist_origin::made_unnamed;
    }
  }
  auto list = std::make_unique<fake_outlist>(*this, file, path, origin,
                                             seen(*file, origin != outlist_origin::existing),
                                             looks);
  // Made before it could be identified, it is discarded as any list that
  // is not kept.
  if (const int error = take(fake_step::identify_outlist, path).error; error != 0) {
    return failed<outlist_opening>(outlist_outcome::cannot_identify, error);
  }
  held_[path] = file;
  return outlist_opened(std::move(list), 0);
}

pairing fake_file_system::compare(const checked_file& later, const checked_file& earlier,
                                  compared_files files) {
  file_identity a = later.identity();
  file_identity b = earlier.identity();
  for (;;) {
    const identity_comparison compared = compare_identities(a, b, files);
    if (const std::optional<pairing> answer = pairing_of(compared)) return *answer;
    // What is unread is read now, for each in turn; a failure is storage
    // that cannot be read.
    for (const auto& [identity, file] : {std::pair{&a, &later}, std::pair{&b, &earlier}}) {
      const bool unread = compared.answer == identity_answer::needs_file_systems
                              ? identity->file_system == file_system_class::not_read
                              : !identity->storage.read;
      if (!unread) continue;
      const std::string& path = dynamic_cast<const fake_checked&>(*file).checked_path();
      if (const int error = take(fake_step::read_storage, path).error; error != 0) {
        return {pairing_verdict::cannot_tell, "storage of " + path, error};
      }
      if (identity->file_system == file_system_class::not_read) {
        identity->file_system = file_system_class::plain;
      }
      identity->storage.read = true;
    }
  }
}

void fake_file_system::write_standard_error(std::string_view text) {
  standard_error_.append(text);
  standard_error_writes_.emplace_back(text);
}

std::string fake_file_system::display_path(const std::string& path) const {
  return show_ ? show_(path) : path;
}

std::map<std::string, std::string> fake_file_system::contents() const {
  std::map<std::string, std::string> shown;
  for (const auto& [name, file] : names_) {
    if (file->identity.kind != file_kind::folder) shown[name] = file->bytes;
  }
  return shown;
}

std::vector<std::string> fake_file_system::problems() const {
  std::vector<std::string> found = misuses_;
  for (const fake_fault& fault : faults_) {
    if (!fault.fired_) {
      found.push_back(std::string(step_name(fault.step_)) + " of " + fault.path_ + ", time " +
                      std::to_string(fault.at_) + ", never came to pass");
    }
  }
  return found;
}
