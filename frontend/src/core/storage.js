// Local storage access that survives a web view where storage is disabled or full.

export function readStored(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (err) {
    console.warn(`No se pudo leer "${key}" del almacenamiento local:`, err);
    return null;
  }
}

export function writeStored(key, value) {
  try {
    window.localStorage.setItem(key, value);
    return true;
  } catch (err) {
    console.warn(`No se pudo guardar "${key}" en el almacenamiento local:`, err);
    return false;
  }
}
