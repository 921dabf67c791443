#ifndef TUVK_HANDLE_H
#define TUVK_HANDLE_H

// Handle of an open device (type 1) or a secure object (type 2).
class Handle {
 public:
  static constexpr int kDevice = 1;
  static constexpr int kSecureObject = 2;

  Handle() = default;

  // Type 1: a valid device handle with a fresh process-wide id; type 2: a
  // valid object handle with the given id; anything else: the invalid default.
  static Handle createHandle(int type, int id);
  static int genUID();

  bool operator==(const Handle& other) const {
    return valid_ && other.valid_ && type_ == other.type_ && id_ == other.id_;
  }
  bool operator!=(const Handle& other) const { return !(*this == other); }
  bool operator<(const Handle& other) const { return id_ < other.id_; }

  int getType() const { return type_; }
  bool isValid() const { return valid_ != 0; }
  int getId() const { return id_; }

 private:
  Handle(int type, int valid, int id) : type_(type), valid_(valid), id_(id) {}

  int type_ = kDevice;
  int valid_ = 0;
  int id_ = 0;
};

#endif
