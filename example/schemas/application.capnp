# The application: accounts, their sessions and the services around them.
@0xe4b7c2d19f3a5b62;

using Profile = import "profile.capnp";

struct Account {
  id @0 :UInt64;
  email @1 :Text;
  createdAt @2 :Int64;
  profile @3 :Profile.Profile;
  roles @4 :List(Role);
  sessions @5 :List(Session);
  tags @6 :List(Text);
  passwordHash @7 :Data;

  status :union {
    active @8 :Void;
    suspended :group {
      reason @9 :Text;
      until @10 :Int64;
    }
    deleted @11 :Int64;
  }

  enum Role {
    member @0;
    moderator @1;
    admin @2;
  }
}

struct Session {
  token @0 :Text;
  accountId @1 :UInt64;
  startedAt @2 :Int64;
  expiresAt @3 :Int64;
  device @4 :Device;

  struct Device {
    name @0 :Text;
    platform @1 :Platform;
    trusted @2 :Bool;

    enum Platform {
      web @0;
      ios @1;
      android @2;
      desktop @3;
    }
  }
}

# A page of results with the cursor of the next page.
struct Page(Item) {
  entries @0 :List(Entry);
  nextCursor @1 :Text;
  total @2 :UInt32;

  struct Entry {
    item @0 :Item;
    position @1 :UInt32;
  }
}

const sessionLifetimeSeconds :Int64 = 2592000;
const appName :Text = "Velmic Accounts";
const guestAccount :Account = (id = 0, email = "guest@example.com", roles = [member]);

interface AccountService {
  signUp @0 (email :Text, password :Text) -> (account :Account);
  signIn @1 (email :Text, password :Text) -> (session :Session);
  list @2 (cursor :Text, limit :UInt32) -> (page :Page(Account));
  profiles @3 () -> (service :Profile.ProfileService);
  upload @4 (chunk :Data) -> stream;
}

interface AdminService extends(AccountService) {
  suspend @0 (accountId :UInt64, reason :Text) -> ();
}
