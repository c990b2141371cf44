# User profiles: who a person is and how they want the application to behave.
@0xc5a8e0f1d2b34a71;

struct Profile {
  userId @0 :UInt64;
  displayName @1 :Text;
  bio @2 :Text = "";
  avatar @3 :Data;
  birthday @4 :Date;
  links @5 :List(Link);
  visibility @6 :Visibility = friends;
  settings @7 :Settings;

  contact :union {
    none @8 :Void;
    email @9 :Text;
    phone :group {
      countryCode @10 :UInt16 = 1;
      number @11 :Text;
    }
  }

  struct Link {
    label @0 :Text;
    url @1 :Text;
  }
}

struct Date {
  year @0 :Int16;
  month @1 :UInt8;
  day @2 :UInt8;
}

enum Visibility {
  public @0;
  friends @1;
  private @2;
}

struct Settings {
  theme @0 :Theme = system;
  language @1 :Text = "en";
  fontScale @2 :Float32 = 1.0;
  notifications :group {
    email @3 :Bool = true;
    push @4 :Bool = true;
    digestHours @5 :List(UInt8) = [8, 18];
  }

  enum Theme {
    system @0;
    light @1;
    dark @2;
  }
}

# A value with its last change; generic over what is stored.
struct Versioned(T) {
  value @0 :T;
  version @1 :UInt32;
  changedAt @2 :Int64;
}

const defaultSettings :Settings = (theme = dark, language = "en");
const maxBioLength :UInt32 = 2000;
const reservedNames :List(Text) = ["admin", "root", "support"];

interface ProfileService {
  get @0 (userId :UInt64) -> (profile :Profile);
  update @1 (profile :Profile) -> (saved :Versioned(Profile));
  watch @2 (userId :UInt64, watcher :Watcher) -> ();

  interface Watcher {
    changed @0 (profile :Versioned(Profile)) -> ();
  }
}
