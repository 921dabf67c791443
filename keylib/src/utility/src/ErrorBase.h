#ifndef TUVK_ERRORBASE_H
#define TUVK_ERRORBASE_H

// Error holder: base of the certificate reader's error class.
class ErrorBase {
 public:
  ErrorBase();
  virtual ~ErrorBase();
  virtual void setError(long code);
  virtual void setError(long code, const char* file, long line);
  virtual const char* getErrorMsg() const = 0;

  long getErrorCode() const { return code_; }
  ErrorBase& operator=(long code);

 protected:
  long code_;
  long detail_;
  char text_[260];
};

#endif
